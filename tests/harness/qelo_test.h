// Test harness: a fresh appliance root for every test, capture of the
// library's syslog lines, and fault injection by interposition.
//
//   class MyTest : public qelo::test::RootTest {};
//   TEST_F(MyTest, Something) {
//       write_settings("ftpport=2121\n");
//       fail("TORVCFileGetKeyValue").when("ftpxferlog");     // that call fails
//       EXPECT_EQ(QELOFTPConfGet(&conf), -1);
//       EXPECT_TRUE(logged("bad parameters"));
//   }
//
// Interposed functions (see faults.cpp for the list): every platform
// function of qelocore.h and qelosdk.h, and the C library calls fopen,
// fdopen, fclose, fflush, fprintf, fputs, fputc, fwrite, fsync, fchmod,
// fstat, mkstemp, rename, unlink, access, write, strdup, and malloc, calloc
// and realloc (those three by nth() only, and not under AddressSanitizer:
// see malloc_faults_available()).  Calls on stdin, stdout and stderr are
// passed through unseen.
#pragma once

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qelo::test {

// ------------------------------------------------------------ log capture

struct LogLine {
    int priority;
    std::string text;
};

// Every syslog line written since the test began (or since clear_logs()).
std::vector<LogLine> logs();
void clear_logs();
// True when a captured line contains `needle`.
bool logged(std::string_view needle);
// The captured lines joined with "\n", for failure messages.
std::string logs_text();

// ------------------------------------------------------------ faults
//
// A fault makes an interposed function fail instead of running.  The
// "subject" of a call is what identifies it: the key for key-value calls
// (TORVCFileGetKeyValue, TORVCFileCheckKeyValue, TORVCINFOSetKeyValue,
// TORVCFileGetSectionValue: "SECTION/KEY"), the name for service and
// account calls, the path for file calls (for calls on a descriptor or a
// stream, the path the descriptor is open on; for rename, the target), the
// decimal id for look-ups by id, the flags word for TORVCSzListSub, and ""
// where there is none.

class Fault {
public:
    Fault &nth(int n);                     // only the n-th matching call (1-based)
    Fault &when(std::string subject);      // subject equals the text
    Fault &when_contains(std::string part);// subject contains the text
    Fault &times(int n);                   // fail n matching calls (default 1)
    Fault &always();                       // fail every matching call
    Fault &returning(long result);         // result of the failed call (default -1; 0 = null pointer)
    Fault &with_error(int torv_code);      // also record this platform error
    Fault &with_errno(int value);          // errno of the failed call (default EIO)
    Fault &throwing();                     // the call throws std::runtime_error instead (a C++ fault)
    int seen() const;                      // matching calls met so far (before clear_faults())

    struct Plan;
    explicit Fault(Plan *plan) : plan_(plan) {}

private:
    Plan *plan_;
};

// Arms a fault on `function`; faults are cleared at the end of every test.
Fault fail(std::string function);
void clear_faults();

// How often `function` has been called since the test began, and the
// subjects of those calls in order.
int calls(std::string_view function);
std::vector<std::string> call_subjects(std::string_view function);
// Every interposed call since the test began, as "function(subject)".
std::vector<std::string> call_trace();
void clear_calls();

// False under AddressSanitizer, whose allocator cannot be interposed.
bool malloc_faults_available();

// Counts the blocks that malloc, calloc and realloc hand out while it lives
// and that free has not taken back since; the harness's own bookkeeping is
// left out.  One at a time; not available where malloc_faults_available() is
// false.  Blocks allocated before the count began are never counted, also
// when they are freed or moved by realloc while it runs.
class AllocationCount {
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount &) = delete;
    AllocationCount &operator=(const AllocationCount &) = delete;

    long live() const;      // counted blocks not freed yet
    bool complete() const;  // false when more blocks were live than the count can hold

    // Leaves out the allocations made while it lives (work of the test's own).
    class Pause {
    public:
        Pause();
        ~Pause();
        Pause(const Pause &) = delete;
        Pause &operator=(const Pause &) = delete;
    };
};

// Clears the platform error state (code 0, file "", line 0) through the real
// TORVCErrSetEx, so that the call is not recorded.
void reset_platform_error();

// For an interposer that a test file writes for a function the harness does
// not cover: records the call, and returns the armed fault's outcome when
// this call is to fail (the platform error of with_error() is already
// recorded, errno already set).  Reach the real function with real<>().
struct Hit {
    long result;
};
std::optional<Hit> intercept(std::string_view function, std::string_view subject);

void *real_symbol(const char *name);  // dlsym(RTLD_NEXT, name), cached

// What the last interposed call was handed: the split hint (the list's
// field at offset 12) of TORVCStrSep's list and the buffer size of
// TORVCFileGetKeyValue; -1 before any such call.
int last_split_hint();
int last_value_buffer_size();
template <class Fn>
Fn *real(const char *name) {
    return reinterpret_cast<Fn *>(real_symbol(name));
}

// Waits for every child and expects each to have exited with status 0.
void expect_children_succeed(const std::vector<pid_t> &children);

// ------------------------------------------------------------ ports

enum class Transport { kTcp, kUdp };

// A port of 127.0.0.1 above 1024 and below the system's range for
// unnamed sockets, that nothing is bound to right now, nor any of the
// `following` ports after it (for a server that also takes a range after
// it, such as a passive range); -1 when none was found.
int free_loopback_port(Transport transport, int following = 0);

// ------------------------------------------------------------ the root

class RootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string &root() const { return root_; }
    // root() + "/" + rel (rel may start with "/").
    std::string path(std::string_view rel) const;

    void write_file(std::string_view rel, std::string_view content, mode_t mode = 0644) const;
    std::string read_file(std::string_view rel) const;
    bool exists(std::string_view rel) const;
    mode_t mode_of(std::string_view rel) const;  // permission bits with setuid/setgid/sticky
    void make_dir(std::string_view rel) const;
    std::vector<std::string> list_dir(std::string_view rel) const;

    // The repository's sample root (examples/root) copied over the root,
    // its shadow file made 0600 as on the appliance: git keeps no mode
    // but the x bit.
    void copy_sample_root() const;

    // etc/qeloinfo.conf
    void write_settings(std::string_view content) const;
    std::string settings() const;
    // The value of `key` in etc/qeloinfo.conf (first line), or "<absent>".
    std::string setting(std::string_view key) const;

    // Accounts: add_user appends a line to etc/passwd, add_group to
    // etc/group; to usr/qelo/etc/domain/{passwd,group} when `domain` is true.
    void add_user(std::string_view name, uint32_t uid, uint32_t gid, std::string_view home,
                  bool domain = false) const;
    void add_group(std::string_view name, uint32_t gid, std::string_view members = "",
                   bool domain = false) const;
    // Appends a share section to usr/qelo/etc/shares.conf.
    void add_share(std::string_view name, std::string_view dir, std::string_view noaccess = "",
                   std::string_view readonly = "", std::string_view readwrite = "") const;
    // usr/qelo/etc/services/NAME.conf
    void write_service(std::string_view name, bool enabled, std::string_view exec = "") const;
    // usr/qelo/etc/platform.conf
    void set_max_connections(int count) const;
    // Copies the file `rel` of the sample root (examples/root) into this
    // root, mode included.
    void copy_sample_file(std::string_view rel) const;
    // The sample root's program usr/qelo/bin/NAME, with the shell functions
    // that the launchers source.
    void install_sample_program(std::string_view name) const;

private:
    std::string root_;
};

}  // namespace qelo::test
