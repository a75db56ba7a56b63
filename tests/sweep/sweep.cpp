// The sweep fixture: the appliance root, the isolated runs and the judge.
#include "sweep.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ftw.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qelo::sweep {
namespace {

using qelo::test::real;

// Relative to the root and without a leading slash, the form in which snapshots key their files;
// files_problem compares against it to pick the key-by-key check.
constexpr char kSettingsFile[] = "etc/qeloinfo.conf";
// Limit for one child, armed with alarm(); death_of reports the resulting SIGALRM as a hang.
constexpr int kChildSeconds = 30;

// Settings of every FTP, SFTP and TFTP key, in forms the readers convert,
// among unrelated lines that every write has to keep.
constexpr char kSettings[] =
    "# appliance settings\n"
    "hostname=nas\n"
    "ftpport=2121\n"
    "ftpanonymousroot=/share/Public\n"
    "ftp_trans_ext_ip=yes\n"
    "ftpflowcontrol=no\n"
    "ftpmaxuploadrate=300k\n"
    "ftpmaxdownloadrate=200\n"
    "ftpanonymouslogin=YES\n"
    "ftpanonymouschroot=yes\n"
    "ftplowport=55536\n"
    "ftphighport=55663\n"
    "ftpsupportutf8=yes\n"
    "ftpmaxconnperip=5\n"
    "ftpxferlog=yes\n"
    "ftp_enable_fxp=yes\n"
    "ftpUserChroot=yes\n"
    "userHomeEnable=yes\n"
    "ftptimeout=600\n"
    "ftp_enable_fips=YES\n"
    "ftp_enable_ascii_mode=yes\n"
    "ftp_enable_umask=yes\n"
    "ftp_use_utf8=yes\n"
    "sftpPort=2222\n"
    "pxebootloader=pxelinux.0\n"
    "pxeenable=yes\n"
    "tftpxferlog=yes\n"
    "timezone=UTC\n";

// Home, share and group rules, a line that is no rule, rules of domain
// accounts and of an account that is gone.
constexpr char kRules[] =
    "user:1000:/home\n"
    "user:1001:/Projects/bob\n"
    "group:101:/Media/in\n"
    "not a rule\n"
    "user:5000:/Public\n"
    "group:6000:/Public/staff\n"
    "user:9999:/Public\n"
    "user:1000:/home/ftp\n";

// The complete old state of this file. Its timeout of 7 and write=Y differ from what
// prepare_tftp_record asks for, so old and new contents can be told apart.
constexpr char kTftpIni[] =
    "[LISTEN-ON]\n\n[HOME]\nqelo_tftproot=/share/Public/tftp\n\n[LOGGING]\nAll\n\n"
    "[ALLOWED-CLIENTS]\nqelo_allowclientrange=10.0.0.1-10.0.0.99\n\n"
    "[TFTP-OPTIONS]\nusername=root\nread=Y\noverwrite=Y\nwrite=Y\nqelolog=Y\ntimeout=7\n\n";

// The slash belongs to the test, so only the contents of the directory are meant and not a name
// that merely starts with "var". Such files are neither judged nor restored.
bool is_left_out(std::string_view rel) { return rel.substr(0, 4) == "var/"; }

// ---------------------------------------------------------------- wire

// The child's report: numbers and texts, each text preceded by its length.
class Wire {
public:
    // Starts empty for writing, or with a received report for reading from its beginning.
    explicit Wire(std::string text = {}) : text_(std::move(text)) {}
    Wire &put(long value) { return put_text(std::to_string(value)); }
    Wire &put_text(std::string_view value) {
        // The length makes separators in the value harmless: "a:b" becomes "3:a:b", and the number
        // 12 becomes "2:12".
        text_ += std::to_string(value.size()) + ":";
        text_ += value;
        return *this;
    }
    // Numbers and texts look alike on the wire, so the reader has to take the items in exactly the
    // order and kind in which they were put.
    long take() { return std::stol(take_text()); }
    std::string take_text() {
        // In "2:125:hello" the first take finds the colon at 1, returns "12" and moves at_ to 4;
        // the second finds the colon at 5, returns "hello" and moves at_ to 11. A whole item has
        // to start at at_.
        std::size_t colon = text_.find(':', at_);
        std::size_t length = std::stoul(text_.substr(at_, colon - at_));
        std::string value = text_.substr(colon + 1, length);
        at_ = colon + 1 + length;
        return value;
    }
    const std::string &text() const { return text_; }

private:
    std::string text_;
    std::size_t at_ = 0;
};

// The order here is the contract with decode, so change both together. The death and the files are
// not sent: the parent finds them out itself, which also works when the child dies.
std::string encode(const Outcome &outcome) {
    Wire wire;
    wire.put(outcome.result).put(outcome.error).put(outcome.triggered).put(outcome.leaked).put(outcome.counted);
    // The number of calls goes ahead of the calls, so that decode knows how many texts to take.
    wire.put_text(outcome.outputs).put(static_cast<long>(outcome.trace.size()));
    for (const std::string &call : outcome.trace)
        wire.put_text(call);
    return wire.text();
}

// Mirrors encode item by item; death and files keep their defaults until run() fills them in.
Outcome decode(std::string text) {
    Wire wire(std::move(text));
    Outcome outcome;
    outcome.result = wire.take();
    outcome.error = static_cast<int>(wire.take());
    outcome.triggered = wire.take() != 0;
    outcome.leaked = wire.take();
    outcome.counted = wire.take() != 0;
    outcome.outputs = wire.take_text();
    for (long calls = wire.take(); calls > 0; --calls)
        outcome.trace.push_back(wire.take_text());
    return outcome;
}

void write_all(int fd, std::string_view data) {
    auto raw_write = real<ssize_t(int, const void *, size_t)>("write");
    while (!data.empty()) {
        ssize_t written = raw_write(fd, data.data(), data.size());
        if (written <= 0)
            return;
        // A pipe may accept only part of the data, so the loop drops what was written and offers
        // the rest again.
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string read_all(int fd) {
    std::string text;
    char buffer[65536];
    // Ends at end of file, which comes only when no process holds the write end any more; the
    // parent therefore has to close its own copy before calling this.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        // A signal that interrupts the read is no end of the report, so the read is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// ---------------------------------------------------------------- the call

// Arms `fault` and keeps what the sweep needs to know about it.
class ArmedFault {
public:
    // Without a plan nothing is armed and met() stays false, so clean and faulted runs share the
    // same path through call_once.
    explicit ArmedFault(const std::optional<FaultPlan> &plan) : plan_(plan) {
        if (!plan_)
            return;
        qelo::test::Fault made = qelo::test::fail(plan_->function);
        made.nth(plan_->nth).returning(plan_->result).with_error(plan_->torv_code);
        if (plan_->error != 0)
            made.with_errno(plan_->error);
        if (plan_->persistent)
            made.always();
        // Held as a member, so the fault object lives as long as the scope around the call in
        // call_once.
        fault_.emplace(made);
    }
    // True once the planned call was reached: for the third call, two seen calls are not enough
    // and three are. This tells a fault that struck from one the entry never came to.
    bool met() const { return fault_ && fault_->seen() >= plan_->nth; }

private:
    std::optional<FaultPlan> plan_;
    std::optional<qelo::test::Fault> fault_;
};

// The call as the child runs it: prepared, counted, faulted, described and
// released.  The allocations of the description are not the call's.
Outcome call_once(const Entry &entry, const std::string &args, const std::optional<FaultPlan> &fault) {
    Outcome outcome;
    Scratch scratch;
    entry.prepare(scratch, args);
    // Comes after the preparation, so that the trace lists only calls of the entry itself and an
    // error left by the preparation is not taken for its own.
    qelo::test::clear_calls();
    qelo::test::reset_platform_error();
    {
        // Counting starts after the preparation, so the blocks of its lists and strings are not
        // charged to the call.
        qelo::test::AllocationCount count;
        {
            ArmedFault armed(fault);
            outcome.result = entry.call(scratch);
            // Read straight after the call, before describing or releasing can change the error
            // state.
            outcome.error = TORVCErrGet();
            outcome.triggered = armed.met();
            // From here on the description and the release run without faults; a persistent fault
            // would otherwise hit them too.
            qelo::test::clear_faults();
        }
        {
            qelo::test::AllocationCount::Pause pause;
            // The trace is copied before the description runs, because describing may itself make
            // traced calls.
            outcome.trace = qelo::test::call_trace();
            outcome.outputs = entry.describe(scratch);
        }
        // What the call handed back belongs to the caller and is freed first, so that only blocks
        // nobody released remain in the live count.
        scratch.release();
        outcome.leaked = count.live();
        outcome.counted = count.complete();
    }
    return outcome;
}

// Empty for a child that exited with status 0; otherwise the text the judge reports.
std::string death_of(int status) {
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        if (signal == SIGALRM)
            return "hung (no end within " + std::to_string(kChildSeconds) + " s)";
        return std::string("killed by signal ") + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return "exit status " + std::to_string(WEXITSTATUS(status)) + " (under valgrind: errors found)";
    return {};
}

// ---------------------------------------------------------------- files

Files *g_walk = nullptr;
// nftw hands its callback no context of the caller, so the target map and the root are passed
// through these two globals. Only one snapshot can be under way at a time.
std::string g_walk_root;

int record_entry(const char *path, const struct stat *st, int type, struct FTW *) {
    // Cuts the root and its slash off the path. For the root itself the path is one shorter than
    // that, and the minimum makes the result empty instead of letting substr throw.
    std::string rel = std::string(path).substr(std::min(g_walk_root.size() + 1, std::strlen(path)));
    // Directories are not recorded, so creating or leaving an empty one goes unnoticed. Returning
    // 0 keeps the walk going.
    if (rel.empty() || is_left_out(rel) || type == FTW_D || type == FTW_DP)
        return 0;
    FileState state;
    // Keeps the permission, set-id and sticky bits and drops the file type.
    state.mode = st->st_mode & 07777;
    if (type == FTW_SL) {
        char target[4096];
        ssize_t length = ::readlink(path, target, sizeof target);
        // A link is recorded by its target and not by the contents behind it, so redirecting a
        // link counts as a change.
        state.bytes = "-> " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    } else {
        FILE *stream = std::fopen(path, "rb");
        if (stream == nullptr) {
            state.bytes = "<unreadable>";
        } else {
            char buffer[65536];
            for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
                state.bytes.append(buffer, got);
            std::fclose(stream);
        }
    }
    g_walk->emplace(rel, std::move(state));
    return 0;
}

// key=value lines of a settings file: the first value of each key, and the
// other lines in order.
struct SettingsView {
    std::map<std::string, std::string> values;
    std::vector<std::string> other_lines;
};

// "a=b=c" gives key "a" with value "b=c". Comments, empty lines, lines without "=" and lines
// starting with it go to the other lines. emplace leaves an existing key alone, which is why the
// first value wins.
SettingsView settings_view(const std::string &bytes) {
    SettingsView view;
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) {
        std::size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos || equals == 0)
            view.other_lines.push_back(line);
        else
            view.values.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return view;
}

// Null stands for an absent key, which differs from a key with an empty value. The pointer is good
// only while the map lives.
const std::string *value_of(const std::map<std::string, std::string> &values, const std::string &key) {
    auto found = values.find(key);
    return found == values.end() ? nullptr : &found->second;
}

// Equal pointers cover the case of both being absent; when just one is absent the values differ.
bool same_value(const std::string *a, const std::string *b) { return a == b || (a && b && *a == *b); }

// Empty when every key of `got` holds its old or its new value.
std::string keywise_problem(const std::string &got, const std::string &old, const std::string &now) {
    SettingsView g = settings_view(got), o = settings_view(old), n = settings_view(now);
    // No call may touch these lines, so they are held against the old state alone, order included.
    if (g.other_lines != o.other_lines)
        return "its lines that are no settings changed";
    // The union of all three key sets, so that a key lost from the result and a key invented by it
    // are both checked.
    std::map<std::string, std::string> keys = o.values;
    keys.insert(n.values.begin(), n.values.end());
    keys.insert(g.values.begin(), g.values.end());
    for (const auto &[key, unused] : keys) {
        const std::string *value = value_of(g.values, key);
        // Each key is checked alone, so a write that stopped halfway passes with some keys old and
        // some new. For a low port going from 55536 to 60000 either value is fine, but 55663 is
        // reported.
        if (!same_value(value, value_of(o.values, key)) && !same_value(value, value_of(n.values, key)))
            return "key " + key + " holds \"" + (value ? *value : "<absent>") + "\", neither old nor new";
    }
    return {};
}

const FileState *state_in(const Files &files, const std::string &rel) {
    auto found = files.find(rel);
    return found == files.end() ? nullptr : &found->second;
}

bool same_state(const FileState *a, const FileState *b) { return a == b || (a && b && *a == *b); }

std::string shown(const FileState *state, std::size_t limit = 200) {
    if (state == nullptr)
        return "<absent>";
    // Cuts long contents to the limit, so that a failure message stays readable.
    std::string text = state->bytes.substr(0, limit);
    if (state->bytes.size() > limit)
        text += "...";
    return "\"" + text + "\"";
}

// Empty when every file is its old or its new state (the settings file key
// by key).
std::string files_problem(const Files &got, const Files &old, const Files &now) {
    // Used as a set of the paths in any of the three states; the values mean nothing.
    std::map<std::string, int> paths;
    for (const Files *files : {&got, &old, &now})
        for (const auto &[rel, unused] : *files)
            paths[rel] = 0;
    for (const auto &[rel, unused] : paths) {
        const FileState *g = state_in(got, rel), *o = state_in(old, rel), *n = state_in(now, rel);
        // Absence counts as a state too: a file missing from the result passes if it was missing
        // before or is missing after the clean run.
        if (same_state(g, o) || same_state(g, n))
            continue;
        // Other files have to be old or new as a whole. The key-by-key comparison needs contents
        // on all three sides, so a vanished settings file falls through to the message below.
        if (rel == kSettingsFile && g && o && n) {
            std::string problem = keywise_problem(g->bytes, o->bytes, n->bytes);
            if (problem.empty())
                continue;
            return rel + ": " + problem;
        }
        return rel + " is " + shown(g) + ", neither its old " + shown(o) + " nor its new " + shown(n);
    }
    return {};
}

std::string files_differ(const Files &got, const Files &want) {
    // Both sides are walked, so that a missing file is found as well as an extra one.
    for (const Files *files : {&got, &want})
        for (const auto &[rel, unused] : *files)
            if (!same_state(state_in(got, rel), state_in(want, rel)))
                return rel + " is " + shown(state_in(got, rel)) + " instead of " + shown(state_in(want, rel));
    return {};
}

std::string hex(int code) {
    char text[16];
    // At least four digits, so 26 is shown as 0x001A; larger codes take as many as they need.
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(code));
    return text;
}

std::string one_line(const std::string &text) {
    std::string line;
    for (char c : text)
        line += c == '\n' ? std::string(" | ") : std::string(1, c);
    return line;
}

}  // namespace

bool SweepTest::matches(const Outcome &got, const Expected &allowed) const {
    if (got.result != allowed.result || (allowed.needs_code && got.error == 0))
        return false;
    // A predicate takes precedence over a fixed text, and with neither given the outputs are not
    // looked at.
    if (allowed.outputs_match ? !allowed.outputs_match(got.outputs)
                              : allowed.outputs && got.outputs != *allowed.outputs)
        return false;
    // Given files have to match exactly; otherwise each may be in its old or its new state.
    if (allowed.files)
        return files_differ(got.files, *allowed.files).empty();
    return files_problem(got.files, old_files_, right_.files).empty();
}

void Scratch::release() {
    TORVCSzListFree(list);
    TORVCSzListFree(input);
    // The freed pointers are reset so that the scratch cannot hand them out again.
    list = input = nullptr;
    QELOSFTPConfigFree(&sftp);
}

// Googletest takes this as the suffix of the test name, so entry names have to be unique and made
// of letters, digits and underscores.
std::string entry_name(const ::testing::TestParamInfo<std::size_t> &info) { return entries()[info.param].name; }

// Reads like "open #2 and every later one (0x001A)".
std::string describe_fault(const FaultPlan &fault) {
    std::string text = fault.function + " #" + std::to_string(fault.nth);
    if (fault.persistent)
        text += " and every later one";
    if (fault.torv_code != 0)
        text += " (" + hex(fault.torv_code) + ")";
    return text;
}

void Findings::report(std::string_view sweep) const {
    if (found_.empty())
        return;
    // All cases go into one failure with a bounded list: 45 findings give 40 lines and "... and 5
    // more".
    constexpr std::size_t kShown = 40;
    std::string text = std::string(sweep) + ": " + std::to_string(found_.size()) + " failing case(s)";
    for (std::size_t i = 0; i < found_.size() && i < kShown; ++i)
        text += "\n  " + found_[i];
    if (found_.size() > kShown)
        text += "\n  ... and " + std::to_string(found_.size() - kShown) + " more";
    ADD_FAILURE() << text;
}

// ---------------------------------------------------------------- fixture

void SweepTest::SetUp() {
    RootTest::SetUp();
    write_settings(kSettings);
    // The ids tie in with kRules: 1000, 1001 and group 101 are local, 5000 and 6000 are the domain
    // accounts added below, and 9999 is added nowhere and stands for the account that is gone.
    add_user("alice", 1000, 100, "/share/homes/alice");
    add_user("bob", 1001, 100, "/share/homes/bob");
    add_user("carol", 1002, 100, "/share/homes/carol");
    add_user("dave", 1003, 100, "/share/homes/dave");
    add_user("ftp", 1100, 100, "/share/Public");
    add_user("CORP+erin", 5000, 6000, "/share/homes/CORP+erin", true);
    add_group("users", 100, "alice,bob,carol,dave");
    add_group("media", 101, "carol,dave");
    add_group("CORP+staff", 6000, "CORP+erin", true);
    add_share("Public", "/share/Public");
    add_share("homes", "/share/homes");
    add_share("Projects", "/share/Projects", "", "carol");
    add_share("Media", "/share/Media", "", "", "carol");
    add_share("Backup", "/share/Backup", "ftp");
    write_file("usr/qelo/etc/ftpchrootrule.conf", kRules);
    write_file("etc/opentftp.ini", kTftpIni);
    write_service("ftpd", true);
    write_service("ftpd-ssl", true);
    write_service("sftp", true);
    write_service("tftp", true, "/usr/qelo/bin/tftp-stub");
    // The stub sleeps far longer than the 30 seconds a child may take, so the service does not end
    // by itself during a run.
    write_file("usr/qelo/bin/tftp-stub", "#!/bin/sh\nexec sleep 300\n", 0755);
    // The script appends its arguments to a log inside the root. The log is part of the snapshot,
    // so whether the helper was run, and with what, is judged like any other file change.
    write_file("usr/qelo/bin/qelosshdutils", "#!/bin/sh\necho \"$@\" >> \"$QELO_ROOT/usr/qelo/hup.log\"\n", 0755);
    set_max_connections(1000);
    if (entry().setup != nullptr)
        entry().setup(*this);
    // Taken last, since everything set up before it is the state that restore() returns to.
    old_files_ = snapshot();
}

void SweepTest::TearDown() {
    if (sshd_ > 0) {
        ::kill(sshd_, SIGKILL);
        ::waitpid(sshd_, nullptr, 0);
    }
    RootTest::TearDown();
}

// A process the machine lists under the command name "sshd".
void SweepTest::start_sshd_stand_in() {
    sshd_ = ::fork();
    ASSERT_GE(sshd_, 0);
    if (sshd_ == 0) {
        ::prctl(PR_SET_NAME, "sshd", 0, 0, 0);
        for (;;)
            ::pause();
    }
}

void SweepTest::start_tftp_service() {
    ASSERT_EQ(real<int(const char *, int)>("TORVServiceStart")("tftp", 0), 0);
}

Files SweepTest::snapshot() const {
    Files files;
    g_walk = &files;
    g_walk_root = root();
    ::nftw(root().c_str(), record_entry, 16, FTW_PHYS);
    g_walk = nullptr;
    return files;
}

// Brings the root back to the old files between runs, so that each run starts from the same state.
void SweepTest::restore() {
    Files now = snapshot();
    for (const auto &[rel, state] : now)
        if (old_files_.count(rel) == 0)
            ::unlink(path(rel).c_str());
    for (const auto &[rel, state] : old_files_) {
        const FileState *current = state_in(now, rel);
        // Only files that changed are written again, which keeps the many runs of a sweep cheap; a
        // changed mode alone is enough.
        if (current == nullptr || !(*current == state) || current->mode != state.mode)
            write_file(rel, state.bytes, state.mode);
    }
}

Outcome SweepTest::run(const std::string &args, const std::optional<FaultPlan> &fault) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    // Empties the stdio buffers before the fork, since the child would inherit pending output and
    // could print it a second time.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::alarm(kChildSeconds);
        // The whole call happens in the child, so a crash, a hang or altered process state cannot
        // reach the test. _exit then skips the exit handlers and the test framework inherited from
        // the parent.
        write_all(pipe_fds[1], encode(call_once(entry(), args, fault)));
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // Read before waiting: a report larger than the pipe holds would block the child in its write,
    // and a parent already in waitpid would never drain it.
    std::string report = read_all(pipe_fds[0]);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    Outcome outcome;
    std::string death = death_of(status);
    // A report can arrive and the exit status still be bad, so the outcome is decoded whenever
    // there is one and the death is kept beside it.
    if (!report.empty())
        outcome = decode(report);
    if (report.empty() && death.empty())
        death = "no report";
    outcome.death = death;
    // Taken before the service is stopped and the files are restored, so it shows the root as the
    // call left it.
    outcome.files = snapshot();
    if (entry().stops_service_after)
        real<int(const char *, int)>("TORVServiceStop")("tftp", 0);
    restore();
    return outcome;
}

void SweepTest::record_clean_run() {
    // The warm-up runs in this process, so that every child inherits what a
    // first call builds for good: the accounts and shares indexes, the
    // thread's error state and its destructor registration.
    call_once(entry(), entry().args, std::nullopt);
    // The warm-up may have started the service and changed files; both are undone so that the
    // clean run starts like every later one.
    if (entry().stops_service_after)
        real<int(const char *, int)>("TORVServiceStop")("tftp", 0);
    restore();
    // Becomes the measure for judge() and matches(), so this has to run before any faulted run is
    // judged.
    right_ = run(std::nullopt);
    ASSERT_EQ(right_.death, "") << entry().name << " does not complete cleanly";
}

std::string SweepTest::judge(const Outcome &got, const std::vector<Expected> &extra) const {
    // Empty means accepted. A dead child is dealt with first, because its other fields may be no
    // more than defaults.
    if (!got.death.empty())
        return got.death;
    if (got.leaked > 0)
        return std::to_string(got.leaked) + " block(s) allocated during the call were never freed (result " +
               std::to_string(got.result) + ", error " + hex(got.error) + ")";
    if (!got.counted)
        return "the leak count overflowed";
    // Extra outcomes come before the general file rule and can permit files it would reject, but
    // they cannot excuse a death or a leak.
    for (const Expected &allowed : extra)
        if (matches(got, allowed))
            return {};
    if (std::string problem = files_problem(got.files, old_files_, right_.files); !problem.empty())
        return problem + " (result " + std::to_string(got.result) + ", error " + hex(got.error) + ")";

    // A run that reports the right answer must also have left all files in their new state; a mix
    // of old and new is tolerated only along with a failure.
    if (got.result == right_.result && got.outputs == right_.outputs) {
        if (std::string differ = files_differ(got.files, right_.files); !differ.empty())
            return "the right result, but " + differ;
        return {};
    }
    bool failed_with_code = got.error != 0;
    switch (entry().shape) {
    // A failure counts as proper only with both the failure result of the entry and an error code.
    case FailureShape::status:
        if (got.result == entry().failure && failed_with_code)
            return {};
        if (got.result == entry().failure)
            return "failure result " + std::to_string(got.result) + " without a platform error code";
        break;
    // A probe may answer 0 after a fault, provided that an error code explains it.
    case FailureShape::alive_probe:
        if (got.result == 0 && failed_with_code)
            return {};
        break;
    // These entries have no result that means failure, so anything but the right answer or an
    // extra outcome is wrong.
    case FailureShape::answer_only:
        break;
    }
    return "wrong outcome: result " + std::to_string(got.result) + ", error " + hex(got.error) + ", outputs [" +
           one_line(got.outputs) + "]; right: result " + std::to_string(right_.result) + ", outputs [" +
           one_line(right_.outputs) + "]";
}

}  // namespace qelo::sweep
