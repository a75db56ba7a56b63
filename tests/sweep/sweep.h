// The failure sweeps: every exported function run on an appliance root that
// exercises its main path, first cleanly and then once for each failure the
// sweep injects, each run in a child process of its own so that a crash, an
// abort or a hang is one finding among the others.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "qelo_test.h"
#include "qeloftp.h"
#include "qelosdk.h"

namespace qelo::sweep {

// What one call works on; made before the call, released after it.
struct Scratch {
    TORVSzList *list = nullptr;   // the caller's output list
    TORVSzList *input = nullptr;  // the caller's input list
    QELOFTPConf ftp{};
    QELOSFTPConfig sftp{};
    QELOTFTPConf tftp{};
    QELOFTPPasvPortRange range{};
    char text[4096] = {};
    char name[256] = {};
    int flag = -7;
    uint32_t id = 0;
    std::string arg;

    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    void release();
};

// How a function may report a failure.
enum class FailureShape {
    status,       // its failure result with a platform error code
    answer_only,  // nothing: it has to give the right answer
    alive_probe,  // 0 with a platform error code
};

struct Entry {
    const char *name;
    FailureShape shape;
    const char *args;  // the call's argument text, a comma-separated list where it takes one
    void (*prepare)(Scratch &, const std::string &args);
    long (*call)(Scratch &);
    std::string (*describe)(const Scratch &);
    // Extra set-up of the root (processes the call looks for).
    void (*setup)(class SweepTest &) = nullptr;
    // True for the TFTP control call: every run leaves the service stopped.
    bool stops_service_after = false;
    long failure = -1;
};

const std::vector<Entry> &entries();
std::string entry_name(const ::testing::TestParamInfo<std::size_t> &info);

// A file's bytes and mode; a symlink as "-> target".
struct FileState {
    std::string bytes;
    mode_t mode = 0;
    bool operator==(const FileState &other) const { return bytes == other.bytes; }
};
using Files = std::map<std::string, FileState>;

struct FaultPlan {
    std::string function;
    int nth = 1;
    bool persistent = false;
    long result = -1;
    int torv_code = 0;
    int error = 0;
};

struct Outcome {
    long result = 0;
    int error = 0;                   // TORVCErrGet() right after the call
    bool triggered = false;          // the fault met its call
    long leaked = 0;                 // blocks allocated during the call and never freed
    bool counted = true;             // the leak count is complete
    std::string outputs;             // what the call handed back besides its result
    std::vector<std::string> trace;  // the interposed calls of the call
    std::string death;               // how the child ended when it did not report
    Files files;                     // the root afterwards (var/ left out)
};

// An outcome a failure row of the description allows besides the right
// outcome and the function's failure result.
struct Expected {
    long result;
    std::optional<std::string> outputs;  // unset: any outputs
    std::optional<Files> files;          // unset: files old or new
    bool needs_code = false;             // only with a platform error code recorded
    std::function<bool(const std::string &outputs)> outputs_match = nullptr;  // instead of `outputs`
};

class SweepTest : public qelo::test::RootTest, public ::testing::WithParamInterface<std::size_t> {
public:
    void start_sshd_stand_in();
    void start_tftp_service();

protected:
    void SetUp() override;
    void TearDown() override;

    const Entry &entry() const { return entries()[GetParam()]; }

    // Runs the entry's call in a child process with `fault` armed, then puts
    // the root back as it was before the runs.
    Outcome run(const std::string &args, const std::optional<FaultPlan> &fault);
    Outcome run(const std::optional<FaultPlan> &fault) { return run(entry().args, fault); }

    // Empty when `got` is allowed, else what is wrong with it.
    std::string judge(const Outcome &got, const std::vector<Expected> &extra = {}) const;

    // The warm-up and the clean run; right() is the clean run's outcome.
    void record_clean_run();
    const Outcome &right() const { return right_; }
    const Files &old_files() const { return old_files_; }

private:
    bool matches(const Outcome &got, const Expected &allowed) const;
    Files snapshot() const;
    void restore();

    Files old_files_;
    Outcome right_;
    pid_t sshd_ = -1;
};

std::string describe_fault(const FaultPlan &fault);

// Collects a sweep's findings, printed as one failure at the end with the
// first ones in full.
class Findings {
public:
    void add(std::string what) { found_.push_back(std::move(what)); }
    void report(std::string_view sweep) const;

private:
    std::vector<std::string> found_;
};

}  // namespace qelo::sweep
