#include "cases.h"

#include <string_view>

#include "bench_data.h"
#include "text.h"

namespace qelo::bench {

namespace fs = std::filesystem;

namespace {

// An administrator's replacement of the rule file: the new text written
// beside it, synced and renamed into place.
constexpr char kReplaceRules[] = " > \"$rules.new\" && sync \"$rules.new\" && mv \"$rules.new\" \"$rules\"";

// Drops the user rules of the uids in the list file $1 from the rule file $rules.
const std::string kDeleteScript =
    std::string("awk -F: 'NR == FNR {d[$1]; next} !($1 == \"user\" && ($2 in d))' \"$1\" \"$rules\"") + kReplaceRules;
// Makes the rule file $rules the home rules of the names in the list file $2,
// their uids taken from the passwd file $1.
const std::string kSetHomeScript =
    std::string("awk -F: 'NR == FNR {u[$1] = $3; next} $1 in u {print \"user:\" u[$1] \":/home\"}' \"$1\" \"$2\"") +
    kReplaceRules;

Goal ratio_goal(double limit) {
    return {GoalKind::ratio, limit, formatted("≤ %.1f×", limit)};
}

Goal wall_goal(double limit_ms) {
    return {GoalKind::wall_ms, limit_ms, formatted("≤ %.0f ms", limit_ms)};
}

// At most twice the rule file and `extra`.
Goal file_peak_goal(std::uintmax_t file_size, double extra) {
    const double limit = 2.0 * static_cast<double>(file_size) + extra;
    return {GoalKind::peak, limit, formatted("≤ 2× the file + %.0f MiB (%.1f MiB)", extra / kMiB, limit / kMiB)};
}

Goal peak_goal(std::uintmax_t file_size) {
    return file_peak_goal(file_size, 4 * kMiB);
}

// At most `limit` bytes.
Goal absolute_peak_goal(double limit) {
    return {GoalKind::peak, limit, formatted("≤ %.0f MiB", limit / kMiB)};
}

// At most `limit` bytes of the figure the tool prints.
Goal said_goal(double limit) {
    return {GoalKind::said, limit, formatted("≤ %.0f MiB", limit / kMiB)};
}

// The paths of one root and what lies beside it.
struct RootPaths {
    fs::path root;
    std::string rules;
    std::string list;
    std::string pristine;
};

RootPaths paths_of(const fs::path &dir, std::string_view name) {
    const std::string base = (dir / name).string();
    return {base, base + "/" + std::string(kRuleFile), base + ".list", base + ".rules"};
}

// The size of the rule file as every run of a case finds it.
std::uintmax_t rule_file_size(const RootPaths &paths) {
    return fs::file_size(fs::exists(paths.pristine) ? paths.pristine : paths.rules);
}

Argv tool_command(const std::string &tool, const RootPaths &paths, Argv words) {
    Argv argv{tool, "--root", paths.root.string()};
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
}

// The shell script `script` with the rule file as $rules and `args` as $1...
Argv shell_command(const std::string &script, const RootPaths &paths, Argv args) {
    Argv argv{"sh", "-c", "rules=\"$0\"; " + script, paths.rules};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

const std::string kPathOneLiner = "$1 == \"user\" && $2 == u {print; exit}";

Argv path_one_liner(const RootPaths &paths) {
    return {"awk", "-F:", "-v", "u=" + std::to_string(kUserUid), kPathOneLiner, paths.rules};
}

std::string home_rule() {
    return "user:" + std::to_string(kUserUid) + ":/home\n";
}
std::string her_home_path() {
    return "path: /share/homes/" + std::string(kUser) + "\n";
}

// What a case's checking run must show (see Case).
struct Says {
    std::string tool;
    std::string one_liner;
};

// A case whose root has a pristine rule file beside it changes the rule file.
Case make_case(std::string label, const RootPaths &paths, Argv tool, Argv one_liner, Goal goal, int runs,
               Says says = {}) {
    const fs::path pristine = fs::exists(paths.pristine) ? fs::path(paths.pristine) : fs::path();
    return {std::move(label),     paths.root,
            std::move(tool),      std::move(one_liner),
            std::move(goal),      runs,
            std::move(pristine),  rule_file_size(paths),
            std::move(says.tool), std::move(says.one_liner)};
}

constexpr int kTimedRuns = 11;
constexpr int kPeakRuns = 5;

// `tool` on the root, its findings no failure: a check ends with 1 when it
// finds something.  `limit_kib`, when not 0, bounds the check's address
// space, so that a check whose memory grows with its findings cannot take
// a shared machine's memory: past it, the check ends for want of memory
// (status 1) and its peak shows where it stopped.
Argv check_command(const std::string &tool, const RootPaths &paths, long limit_kib = 0) {
    const std::string limit = limit_kib > 0 ? "ulimit -v " + std::to_string(limit_kib) + "; " : "";
    return {"sh", "-c", limit + "\"$0\" --root \"$1\" chroot check > /dev/null; [ $? -le 1 ]", tool,
            paths.root.string()};
}

// The FTP server's configuration of every account, against the check of
// the same rules and accounts, and against a tenth of the work.
void add_server_config_cases(std::vector<Case> &cases, const fs::path &dir, const std::string &tool) {
    const RootPaths small = paths_of(dir, "config-10k");
    const RootPaths large = paths_of(dir, "config-100k");
    const Argv config = tool_command(tool, large, {"ftp", "server-config"});
    const Says says{"DefaultRoot ~", ""};
    cases.push_back(make_case("`ftp server-config`, 100k accounts and 100k rules", large, config, {}, wall_goal(2000),
                              kTimedRuns, says));
    cases.push_back(make_case("`ftp server-config` against `chroot check`, 100k accounts and 100k rules", large, config,
                              check_command(tool, large), ratio_goal(3.0), kTimedRuns, says));
    cases.push_back(make_case("`ftp server-config`, 100k against 10k accounts and rules (10× the work)", large, config,
                              tool_command(tool, small, {"ftp", "server-config"}), ratio_goal(11.0), kTimedRuns,
                              says));
    cases.push_back(make_case("peak memory of `ftp server-config`, 100k accounts and 100k rules", large, config, {},
                              absolute_peak_goal(128 * kMiB), kPeakRuns, says));
}

void add_listing_cases(std::vector<Case> &cases, const fs::path &dir, const std::string &tool) {
    const RootPaths big = paths_of(dir, "rules-1m");
    cases.push_back(make_case("`chroot list` against `cat`, 1,000,000 rules", big, tool_command(tool, big, {"chroot", "list"}),
                              {"cat", big.rules}, ratio_goal(4.0), kTimedRuns, {home_rule(), ""}));
    const RootPaths huge = paths_of(dir, "rules-200mb");
    constexpr long kCheckAddressSpaceKiB = 3L * 1024 * 1024;
    cases.push_back(make_case("peak memory of `chroot check` on a 200 MB rule file (its address space held to 3 GiB)",
                              huge, check_command(tool, huge, kCheckAddressSpaceKiB), {},
                              file_peak_goal(rule_file_size(huge), 16 * kMiB), kPeakRuns));
}

// The web console under load from 8 clients and from one (console_load
// starts it on the root and logs in first).
void add_console_cases(std::vector<Case> &cases, const fs::path &dir) {
#if defined(QELO_PROCESS_CONSOLE) && defined(QELO_PROCESS_CONSOLE_LOAD)
    const RootPaths root = paths_of(dir, "config-100k");
    auto load = [&](int clients, int requests, Argv paths) {
        Argv argv{QELO_PROCESS_CONSOLE_LOAD, QELO_PROCESS_CONSOLE, root.root.string(), std::to_string(clients),
                  std::to_string(requests)};
        argv.insert(argv.end(), paths.begin(), paths.end());
        return argv;
    };
    // 8 times the requests in at most twice the time: 4 times the answers
    // a second.
    Goal throughput = ratio_goal(2.0);
    throughput.text = "≤ 2.0× (8 clients ≥ 4× the answers a second)";
    cases.push_back(make_case("console `/api/ftp`: 8 clients × 1000 requests against 1 client × 1000", root,
                              load(8, 1000, {"/api/ftp"}), load(1, 1000, {"/api/ftp"}), throughput, kTimedRuns,
                              {"requests: 8000", ""}));
    cases.push_back(make_case("console resident memory after 8 clients × 8 requests of the settings, the rules view, "
                              "a page of rules and the check (100k rules)",
                              root,
                              load(8, 8, {"/api/ftp", "/chroot", "/api/chroot/rules?first=50000&limit=100",
                                          "/api/chroot/check"}),
                              {}, said_goal(64 * kMiB), kPeakRuns, {"requests: 64", ""}));
#else
    static_cast<void>(cases);
    static_cast<void>(dir);
#endif
}

}  // namespace

std::vector<Case> make_cases(const fs::path &dir, const std::string &tool) {
    const std::string user(kUser);

    const RootPaths path_root = paths_of(dir, "path-100k");
    const RootPaths delete_root = paths_of(dir, "delete-100k");
    const RootPaths home_root = paths_of(dir, "set-home-10k");
    const RootPaths settings_root = paths_of(dir, "settings-30k");
    const RootPaths accounts_root = paths_of(dir, "accounts-100k");
    const RootPaths big_root = paths_of(dir, "rules-1m");
    const RootPaths big_delete_root = paths_of(dir, "delete-1m");
    const RootPaths check_root = paths_of(dir, "check-100k");

    std::vector<Case> cases;
    cases.push_back(make_case("`chroot path alice`, 100k rules, the only match last", path_root,
                              tool_command(tool, path_root, {"chroot", "path", user}), path_one_liner(path_root),
                              ratio_goal(1.0), kTimedRuns, {her_home_path(), home_rule()}));
    cases.push_back(make_case("`chroot delete --uid @ids`, 10k of 100k rules", delete_root,
                              tool_command(tool, delete_root, {"chroot", "delete", "--uid", "@" + delete_root.list}),
                              shell_command(kDeleteScript, delete_root, {delete_root.list}), ratio_goal(0.8),
                              kTimedRuns));
    cases.push_back(
        make_case("`chroot set-home @names`, 10k users", home_root,
                  tool_command(tool, home_root, {"chroot", "set-home", "@" + home_root.list}),
                  shell_command(kSetHomeScript, home_root, {(home_root.root / kPasswdFile).string(), home_root.list}),
                  ratio_goal(1.0), kTimedRuns));
    cases.push_back(make_case("`ftp show`, 30,000-line settings file", settings_root,
                              tool_command(tool, settings_root, {"ftp", "show"}),
                              {"grep", "-E", "^ftp", (settings_root.root / kSettingsFile).string()}, ratio_goal(1.2),
                              kTimedRuns, {"user_chroot: yes\n", ""}));
    cases.push_back(make_case("`chroot path alice` with 100,000 local accounts and 10,000 groups", accounts_root,
                              tool_command(tool, accounts_root, {"chroot", "path", user}), {}, wall_goal(15),
                              kTimedRuns, {her_home_path(), ""}));
    cases.push_back(make_case("peak memory of `chroot list` at 1,000,000 rules", big_root,
                              tool_command(tool, big_root, {"chroot", "list"}), {}, peak_goal(rule_file_size(big_root)),
                              kPeakRuns, {home_rule(), ""}));
    cases.push_back(make_case("peak memory of `chroot path alice` at 1,000,000 rules", big_root,
                              tool_command(tool, big_root, {"chroot", "path", user}), {},
                              peak_goal(rule_file_size(big_root)), kPeakRuns, {her_home_path(), ""}));
    cases.push_back(
        make_case("peak memory of `chroot delete --uid @ids`, 10k of 1,000,000 rules", big_delete_root,
                  tool_command(tool, big_delete_root, {"chroot", "delete", "--uid", "@" + big_delete_root.list}), {},
                  peak_goal(rule_file_size(big_delete_root)), kPeakRuns));
    // Held to the listing of the same files rather than to a one-liner: no
    // line of awk finds what the check finds.  Every generated rule names an
    // account that does not exist, so the check prints a finding a rule and
    // ends with 1, as a check with findings does.
    Case check = make_case("`chroot check` against `chroot list`, 100k rules, 100k accounts and 10k groups",
                           check_root, tool_command(tool, check_root, {"chroot", "check"}),
                           tool_command(tool, check_root, {"chroot", "list"}), ratio_goal(2.0), kTimedRuns,
                           {"missing_account", ""});
    check.tool_status = 1;
    cases.push_back(std::move(check));
    add_server_config_cases(cases, dir, tool);
    add_listing_cases(cases, dir, tool);
    add_console_cases(cases, dir);
    return cases;
}

}  // namespace qelo::bench
