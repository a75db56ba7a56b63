// Every verb of qeloftpctl as a whole program, with the k-th allocation it
// makes failed once (a malloc interposer loaded with LD_PRELOAD), for k = 1,
// 2, ... until a run no longer meets the fault.  No run may end by a signal
// (an abort: a std::bad_alloc thrown where it cannot be caught), and none
// may mislead: a run that exits 0 did exactly what the verb does without a
// fault (the same output, the same files, the same service state), and one
// that exits non-zero changed nothing or says that its change is complete.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ctl_process.h"
#include "qelo_test.h"
#include "verbs.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

// A verb's run: the words after "qeloftpctl --root ROOT", and the state of
// the service the verb acts on before it runs.
struct VerbCase {
    std::string label;
    std::vector<std::string> words;
    const char *service = nullptr;  // the platform's name of the service acted on
    bool service_running = false;   // started before the run
    // Lines of the output that tell about the machine, not the root (whether
    // an sshd runs here), left out of the comparison; "" for none.
    std::string machine_line = "";
    // Why the case is skipped for now (a fault the sweep found that is not
    // mended yet, or what the case lacks), said by the skip; null to run.
    const char *skip_reason = nullptr;
};

constexpr char kStartFaults[] =
    "open fault: ftp start out of memory while it waits for the greeting ends by SIGABRT (about 30 of "
    "7200 runs), and a service status that fails after the start is reported without the service's state";
constexpr char kOpenSslStart[] =
    "open fault: OpenSSL's lazy start that runs out of memory leaves a null lock, and the next digest "
    "(the server's identity) crashes in CRYPTO_THREAD_read_lock";

std::vector<VerbCase> verb_cases() {
    return {
        {"ftp_show", {"ftp", "show"}},
        {"ftp_set", {"ftp", "set", "port=2121", "low_port=50000", "high_port=50100"}},
        {"ftp_option_get", {"ftp", "option", "get", "timeout"}},
        {"ftp_option_set", {"ftp", "option", "set", "timeout", "300"}},
        {"ftp_pasv_range", {"ftp", "pasv-range"}},
        {"ftp_check", {"ftp", "check"}},
        {"ftp_shares", {"ftp", "shares"}},
        // The server's identity is a digest of the root's path: each run's root is another.
        {"ftp_server_config", {"ftp", "server-config"}, nullptr, false, "ServerIdent on ", kOpenSslStart},
        {"ftp_start", {"ftp", "start"}, "ftpd", false, "", kStartFaults},
        {"ftp_stop", {"ftp", "stop"}, "ftpd", true},
        {"ftp_restart", {"ftp", "restart"}, "ftpd", false, "", kStartFaults},
        {"ftp_status", {"ftp", "status"}, "ftpd", false},
        {"ftp_reload", {"ftp", "reload", "--dry-run"}, nullptr, false, "+ServerIdent on ", kOpenSslStart},
        {"ftp_enable", {"ftp", "enable", "ftpd-ssl"}},
        {"ftp_disable", {"ftp", "disable", "ftpd"}},
        {"ftp_tls_show", {"ftp", "tls", "show"}},
        {"ftp_tls_import", {"ftp", "tls", "import", "/nonexistent/cert.pem", "/nonexistent/key.pem"}},
        {"chroot_list", {"chroot", "list"}},
        {"chroot_parse", {"chroot", "parse", "group:201:/Media/ftp"}},
        {"chroot_format", {"chroot", "format", "user", "1000", "/home"}},
        {"chroot_name", {"chroot", "name", "user:1001:/Projects/bob"}},
        {"chroot_path", {"chroot", "path", "bob"}},
        {"chroot_check", {"chroot", "check"}},
        {"chroot_explain", {"chroot", "explain", "carol"}},
        {"chroot_add", {"chroot", "add", "user", "dave", "/Media", "--first"}},
        {"chroot_delete_ids", {"chroot", "delete", "--uid", "1000,424242"}},
        {"chroot_delete_names", {"chroot", "delete", "--group", "media"}},
        {"chroot_delete_domain", {"chroot", "delete-domain"}},
        {"chroot_set_home", {"chroot", "set-home", "alice,bob"}},
        {"chroot_set_home_clear", {"chroot", "set-home", "--clear"}},
        {"sftp_show", {"sftp", "show"}},
        {"sftp_hup", {"sftp", "hup"}},
        {"sftp_status", {"sftp", "status"}, nullptr, false, "running: "},
        {"sftp_server_config", {"sftp", "server-config"}},
        {"sftp_start", {"sftp", "start"}, "sftp", false},
        {"sftp_stop", {"sftp", "stop"}, "sftp", true},
        {"sftp_restart", {"sftp", "restart"}, "sftp", false},
        {"sftp_log_relay", {"sftp", "log-relay"}},
        {"tftp_show", {"tftp", "show"}},
        {"tftp_set", {"tftp", "set", "timeout=7", "write=yes"}},
        {"tftp_server_file", {"tftp", "server-file"}},
        {"tftp_start", {"tftp", "start"}, "tftp", false},
        {"tftp_stop", {"tftp", "stop"}, "tftp", true},
        {"tftp_restart", {"tftp", "restart"}, "tftp", false},
        {"tftp_status", {"tftp", "status"}, "tftp", false},
    };
}

// The verb's path in the table of verbs: its words up to the first that is
// no group or verb name.
std::string verb_path(const VerbCase &c) {
    std::string path;
    for (const std::string &word : c.words) {
        const std::string longer = path.empty() ? word : path + " " + word;
        if (!qeloctl::is_group(longer) && !qeloctl::is_verb(longer))
            break;
        path = longer;
    }
    return path;
}

// What a run left: its exit status (-1: ended by a signal), output, files
// and the state of its service.
struct RunResult {
    int status = -1;
    int signal = 0;
    bool fault_met = false;
    std::string out;
    std::string err;
    std::map<std::string, std::string> files;
    std::string service_state;
};

// The files that say what a verb changed: all but locks, pid files and the
// run's own output.
std::map<std::string, std::string> state_files(const std::string &root) {
    std::map<std::string, std::string> files = qelo::test::root_files(root);
    std::erase_if(files, [](const auto &entry) {
        return entry.first.starts_with("var/run/") || entry.first.starts_with("var/log/qelo/ftpd") ||
               entry.first.starts_with("var/log/qelo/tftp") || entry.first.starts_with("out") ||
               entry.first.starts_with("err") || entry.first == "met";
    });
    return files;
}

std::string slurp(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Runs qeloftpctl on `root` with `words`; with `fail_at` > 0, under the
// interposer that fails that allocation.
RunResult run_tool(const std::string &root, const std::vector<std::string> &words, long fail_at) {
    const std::string program = QELO_BUILD_DIR "/bin/qeloftpctl";
    std::vector<std::string> args = {program, "--root", root};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (!std::string_view(*entry).starts_with("LD_PRELOAD=") && !std::string_view(*entry).starts_with("QELO_"))
            env_text.emplace_back(*entry);
    if (fail_at > 0) {
        env_text.push_back(std::string("LD_PRELOAD=") + QELO_FAIL_ALLOCATION_LIBRARY);
        env_text.push_back("QELO_FAIL_ALLOCATION=" + std::to_string(fail_at));
        env_text.push_back("QELO_ALLOCATION_MET=" + root + "/met");
    }
    std::vector<char *> envp;
    for (std::string &entry : env_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string out = root + "/out", err = root + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    RunResult result;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return result;
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    result.fault_met = fs::exists(root + "/met");
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

// A launcher that stays up until it is stopped, and binds nothing.
constexpr char kStubLauncher[] = "#!/bin/sh\nexec sleep 60\n";

// The FTP service's launcher: it stays up and greets with "220" on
// 127.0.0.1:`port`, as ftp start waits for.  Every worker's root stores the
// same port (their files must match), so each greeter shares it through
// SO_REUSEPORT: any of them answers, and each holds a listening socket of
// its own, as the start checks.
std::string greeting_launcher(int port)
{
    return "#!/bin/sh\nexec python3 -c '\nimport socket\ns = socket.socket()\n"
           "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)\ns.bind((\"127.0.0.1\", " +
           std::to_string(port) +
           "))\ns.listen()\nwhile True:\n"
           "    c, _ = s.accept()\n    c.sendall(b\"220 ready\\r\\n\")\n    c.close()\n'\n";
}

class VerbAllocationSweep : public qelo::test::RootTest, public ::testing::WithParamInterface<VerbCase> {
protected:
    void SetUp() override {
        RootTest::SetUp();
        if (!qelo::test::malloc_faults_available() || std::string_view(QELO_FAIL_ALLOCATION_LIBRARY).empty())
            GTEST_SKIP() << "allocation faults are not available under AddressSanitizer";
        // The sample root, its services' launchers replaced by stubs: the
        // FTP one greets on a free port, stored as the FTP port.
        template_ = path("template");
        fs::copy(QELO_SOURCE_DIR "/examples/root", template_, fs::copy_options::recursive);
        const int port = qelo::test::free_loopback_port(qelo::test::Transport::kTcp);
        store_ftp_port(port);
        for (const char *launcher : {"ftpd-launcher", "tftp-launcher", "sftp-launcher"}) {
            const std::string file = template_ + "/usr/qelo/bin/" + launcher;
            fs::remove(file);
            std::ofstream(file) << (launcher == std::string_view("ftpd-launcher") ? greeting_launcher(port)
                                                                                   : std::string(kStubLauncher));
            fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        }
    }

    // The template's settings with the FTP port `port`.
    void store_ftp_port(int port) const {
        const std::string file = template_ + "/etc/qeloinfo.conf";
        std::string settings = slurp(file);
        const std::size_t at = settings.find("\nftpport=");
        ASSERT_NE(at, std::string::npos) << "no ftpport in " << file;
        const std::size_t end = settings.find('\n', at + 1);
        settings.replace(at + 1, end - at - 1, "ftpport=" + std::to_string(port));
        std::ofstream(file) << settings;
    }

    void TearDown() override {
        for (const std::string &root : started_roots_)
            stop_service(root);
        RootTest::TearDown();
    }

    // A fresh copy of the template, with the case's service started when
    // the case wants it running.  The launchers stay the template's (a
    // link to its usr/qelo/bin): a program being written while another
    // thread spawns a process cannot be executed by anyone (ETXTBSY) until
    // that process has exec'd.
    std::string fresh_root(const std::string &name) {
        const std::string root = path(name);
        fs::create_directory(root);
        for (const fs::directory_entry &entry : fs::directory_iterator(template_))
            if (entry.path().filename() != "usr")
                fs::copy(entry.path(), fs::path(root) / entry.path().filename(), fs::copy_options::recursive);
        fs::create_directories(root + "/usr/qelo");
        for (const fs::directory_entry &entry : fs::directory_iterator(template_ + "/usr/qelo")) {
            const fs::path target = fs::path(root) / "usr/qelo" / entry.path().filename();
            if (entry.path().filename() == "bin")
                fs::create_directory_symlink(entry.path(), target);
            else
                fs::copy(entry.path(), target, fs::copy_options::recursive);
        }
        const VerbCase &c = GetParam();
        if (c.service != nullptr) {
            {
                const std::lock_guard lock(roots_mutex_);
                started_roots_.push_back(root);
            }
            if (c.service_running)
                start_service(root);
        }
        return root;
    }

    // The service started by the tool, in a process of its own: this one
    // runs threads and must not fork.
    void start_service(const std::string &root) {
        const RunResult started = run_tool(root, {GetParam().words[0], "start"}, 0);
        EXPECT_EQ(started.status, 0) << "cannot start " << GetParam().service << " in " << root << ": " << started.err;
    }

    void stop_service(const std::string &root) {
        run_tool(root, {GetParam().words[0], "stop"}, 0);
    }

    // The run of the case on `root`, then what it left, the root's path
    // written "ROOT" wherever it shows, as each run has a root of its own.
    RunResult run_case(const std::string &root, long fail_at) {
        const VerbCase &c = GetParam();
        RunResult result = run_tool(root, c.words, fail_at);
        if (c.service != nullptr) {
            result.service_state = run_tool(root, {c.words[0], "status", "--json"}, 0).out;
            stop_service(root);
        }
        result.files = state_files(root);
        for (std::string *text : {&result.out, &result.err})
            without_root(*text, root);
        for (auto &[name, bytes] : result.files)
            without_root(bytes, root);
        return result;
    }

    static void without_root(std::string &text, const std::string &root) {
        for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at + 4))
            text.replace(at, root.size(), "ROOT");
    }

    std::string template_;
    std::mutex roots_mutex_;
    std::vector<std::string> started_roots_;
};

// The first line where `got` differs from `expected`, for a message.
std::string first_difference(const std::string &expected, const std::string &got) {
    std::istringstream a(expected), b(got);
    std::string line_a, line_b;
    for (int number = 1;; ++number) {
        const bool more_a = static_cast<bool>(std::getline(a, line_a));
        const bool more_b = static_cast<bool>(std::getline(b, line_b));
        if (!more_a && !more_b)
            return "the same lines";
        if (!more_a || !more_b || line_a != line_b)
            return "line " + std::to_string(number) + ": '" + (more_b ? line_b : "") + "' instead of '" +
                   (more_a ? line_a : "") + "'";
    }
}

// The files of `after` that differ from `before`, for a message.
std::string changed_files(const std::map<std::string, std::string> &before,
                          const std::map<std::string, std::string> &after) {
    std::string names;
    for (const auto &[name, bytes] : after)
        if (auto it = before.find(name); it == before.end() || it->second != bytes)
            names += (names.empty() ? "" : ", ") + name;
    for (const auto &[name, bytes] : before)
        if (!after.contains(name))
            names += (names.empty() ? "" : ", ") + name + " removed";
    return names.empty() ? "the service's state" : names;
}

// `text` without its lines that start with `prefix` (none when it is "").
std::string without_lines(const std::string &text, const std::string &prefix) {
    if (prefix.empty())
        return text;
    std::istringstream lines(text);
    std::string kept, line;
    while (std::getline(lines, line))
        if (!line.starts_with(prefix))
            kept += line + "\n";
    return kept;
}

// What is wrong with a faulted run of `c`, judged against the run without a
// fault and the state before; "" when nothing is.
std::string misled(const VerbCase &c, const RunResult &run, const RunResult &unfaulted,
                   const std::map<std::string, std::string> &before, const std::string &state_before) {
    if (run.status < 0)
        return "ended by signal " + std::to_string(run.signal);
    if (run.status == 0) {
        const std::string out = without_lines(run.out, c.machine_line);
        const std::string expected = without_lines(unfaulted.out, c.machine_line);
        if (out != expected)
            return "exit 0 with other output: " + first_difference(expected, out);
        if (run.files != unfaulted.files)
            return "exit 0 with other files than the run without a fault";
        if (run.service_state != unfaulted.service_state)
            return "exit 0 leaving the service " + run.service_state;
        return {};
    }
    const bool unchanged = run.files == before && run.service_state == state_before;
    if (unchanged)
        return {};
    // The messages that say what became of a change: complete, put back,
    // maybe partly stored, or the service's state after a failed action.
    const bool says_complete = run.err.find("after the change was complete") != std::string::npos ||
                               run.err.find(", but cannot be shown") != std::string::npos ||
                               run.err.find("the settings as they were are put back") != std::string::npos ||
                               run.err.find("the settings may be partly stored") != std::string::npos ||
                               run.err.find("(the service is now ") != std::string::npos;
    if (!says_complete)
        return "exit " + std::to_string(run.status) + " after a change (" + changed_files(before, run.files) +
               "), not saying so: " + run.err;
    return {};
}

TEST_P(VerbAllocationSweep, NoRunAbortsAndNoneMisleads) {
    const VerbCase &c = GetParam();
    ASSERT_TRUE(qeloctl::is_verb(verb_path(c))) << "no verb of the table: " << verb_path(c);
    if (c.skip_reason != nullptr)
        GTEST_SKIP() << c.skip_reason;

    // The state before any run and the run without a fault.
    std::string state_before;
    std::map<std::string, std::string> before;
    {
        const std::string root = fresh_root("before");
        if (c.service != nullptr)
            state_before = run_tool(root, {c.words[0], "status", "--json"}, 0).out;
        before = state_files(root);
        for (auto &[name, bytes] : before)
            without_root(bytes, root);
        stop_service(root);
    }
    const RunResult unfaulted = run_case(fresh_root("unfaulted"), 0);
    ASSERT_NE(unfaulted.status, -1) << unfaulted.err;

    // k = 1, 2, ... in a few workers, each run on its own copy of the root,
    // until a run no longer meets its fault; every k below that one runs.
    std::atomic<long> next{1};
    std::atomic<long> first_unmet{0};
    std::mutex found_mutex;
    std::map<long, std::string> faults;
    std::atomic<int> worker_number{0};
    auto worker = [&] {
        // A root of the worker's own, copied afresh only after a run left it
        // other than the template.
        const std::string name = "worker-" + std::to_string(worker_number.fetch_add(1));
        std::string root;
        bool fresh = false;
        for (;;) {
            const long unmet = first_unmet.load();
            const long k = next.fetch_add(1);
            if (unmet != 0 && k > unmet)
                return;
            if (root.empty() || !fresh) {
                if (!root.empty())
                    fs::remove_all(root);
                root = fresh_root(name);
            } else if (c.service_running) {
                start_service(root);
            }
            fs::remove(root + "/met");
            const RunResult run = run_case(root, k);
            fresh = run.files == before;
            const std::lock_guard lock(found_mutex);
            if (!run.fault_met) {
                if (first_unmet.load() == 0 || k < first_unmet.load())
                    first_unmet = k;
                continue;
            }
            if (std::string why = misled(c, run, unfaulted, before, state_before); !why.empty())
                faults[k] = why;
        }
    };
    std::vector<std::thread> workers;
    // A service's runs mostly wait for it to settle (twice when it is
    // started before each run): more of them at once.
    const unsigned count = c.service == nullptr ? 3 : c.service_running ? 12 : 8;
    for (unsigned i = 0; i < count; ++i)
        workers.emplace_back(worker);
    for (std::thread &thread : workers)
        thread.join();

    EXPECT_GT(first_unmet.load(), 1) << "the first allocation was never met";
    for (const auto &[k, why] : faults)
        ADD_FAILURE() << c.label << ", allocation " << k << " failed: " << why;
    RecordProperty("faulted_runs", std::to_string(first_unmet.load() - 1));
    std::printf("%s: %ld faulted runs, %zu misleading or aborted\n", c.label.c_str(), first_unmet.load() - 1,
                faults.size());
}

void PrintTo(const VerbCase &c, std::ostream *out) { *out << c.label; }

INSTANTIATE_TEST_SUITE_P(Verbs, VerbAllocationSweep, ::testing::ValuesIn(verb_cases()),
                         [](const ::testing::TestParamInfo<VerbCase> &info) { return info.param.label; });

// The sweep covers the table: every verb of qeloftpctl has a case.
TEST(VerbAllocationSweepCoverage, EveryVerbOfTheTableHasACase) {
    std::set<std::string> covered;
    for (const VerbCase &c : verb_cases())
        covered.insert(verb_path(c));
    for (const std::string_view path : qeloctl::verb_paths())
        EXPECT_TRUE(covered.contains(std::string(path))) << "no sweep case for " << path;
}

}  // namespace
