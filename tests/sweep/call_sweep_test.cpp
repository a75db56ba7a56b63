// The call sweep: every exported function with each interposed call of its
// clean run failing in turn, the platform's calls as their contract lets
// them fail and the C library's with EIO.  Each outcome is the right one,
// the function's failure with a platform error code, or what the failure row
// of that call describes (a share skipped, a name skipped, a read whose
// result is not tested).
#include <iostream>
#include <set>
#include <sstream>

#include "sweep.h"

namespace qelo::sweep {
namespace {

constexpr char kRuleFile[] = "usr/qelo/etc/ftpchrootrule.conf";

// How a call fails: its failure result and the platform error it records
// (or, for the C library, errno).  Lookups fail in two ways, because only
// "not there" lets the chroot operations pass over a name or a rule.
enum class Meaning { failure, not_found };

struct CallFailure {
    Meaning meaning;
    long result;
    int torv_code;
    int error;
};

const std::map<std::string, std::vector<CallFailure>, std::less<>> &call_failures() {
    constexpr CallFailure kNullNoMemory{Meaning::failure, 0, TORV_ERR_NO_MEMORY, 0};
    constexpr CallFailure kNoMemory{Meaning::failure, -1, TORV_ERR_NO_MEMORY, 0};
    constexpr CallFailure kOpen{Meaning::failure, -1, TORV_ERR_OPEN, 0};
    constexpr CallFailure kWrite{Meaning::failure, -1, TORV_ERR_WRITE, 0};
    constexpr CallFailure kOperation{Meaning::failure, -1, TORV_ERR_OPERATION, 0};
    constexpr CallFailure kExec{Meaning::failure, -1, TORV_ERR_EXEC, 0};
    constexpr CallFailure kNullIo{Meaning::failure, 0, 0, EIO};
    constexpr CallFailure kIo{Meaning::failure, -1, 0, EIO};
    auto lookup = [](int missing) {
        return std::vector<CallFailure>{{Meaning::not_found, -1, missing, 0}, kNoMemory};
    };
    // Calls whose contract has no failure (the list releases, TORVCSzListGet
    // within range, the finds and checks whose negative answer is an answer,
    // the unlock, the service flag, the connection count) are not failed.
    static const std::map<std::string, std::vector<CallFailure>, std::less<>> table = {
        {"TORVCSzListAlloc", {kNullNoMemory}},
        {"TORVCSzListPush", {kNoMemory}},
        {"TORVCSzListSub", {{Meaning::failure, 0, TORV_ERR_NO_MEMORY, 0}}},
        {"TORVCStrSep", {kNoMemory}},
        {"TORVCStrJoin", {kNoMemory}},
        {"TORVCFileGetKeyValue", {kOpen}},
        {"TORVCINFOSetKeyValue", {kWrite}},
        {"TORVCFileGetSectionValue", {kOpen}},
        {"TORVCFileLock", {{Meaning::failure, -1, TORV_ERR_LOCK_TIMEOUT, 0}}},
        {"TORVCFileExist", {kOpen}},
        {"TORVCFileReadLines", {kOpen}},
        {"TORVServicecfgRunKeySet", {kWrite}},
        {"TORVServiceStart", {kExec}},
        {"TORVServiceStop", {kOperation}},
        {"TORVServiceRestart", {kExec}},
        {"TORVServiceIsRunning", {kOperation}},
        {"TORVCExec", {kExec}},
        {"TORVCIsProcAlive", {{Meaning::failure, 0, TORV_ERR_OPERATION, 0}}},
        {"TORVGroupInfoListGet", {kNullNoMemory}},
        {"QELOUserGet", lookup(TORV_ERR_NO_SUCH_USER)},
        {"QELOUserGetByUID", lookup(TORV_ERR_NO_SUCH_USER)},
        {"QELOGroupGet", lookup(TORV_ERR_NO_SUCH_GROUP)},
        {"QELOGroupGetByGID", lookup(TORV_ERR_NO_SUCH_GROUP)},
        {"QELOShareGet", lookup(TORV_ERR_NO_SUCH_SHARE)},
        {"QELOShareEnum", {kNoMemory}},
        {"QELOShareUserPrivGet", {kOperation}},
        {"fopen", {kNullIo}},
        {"fdopen", {kNullIo}},
        {"strdup", {{Meaning::failure, 0, 0, ENOMEM}}},
        {"fclose", {kIo}},
        {"fflush", {kIo}},
        {"fputs", {kIo}},
        {"fputc", {kIo}},
        {"fprintf", {kIo}},
        {"fwrite", {kIo}},
        {"write", {kIo}},
        {"fsync", {kIo}},
        {"fchmod", {kIo}},
        {"fstat", {kIo}},
        {"mkstemp", {kIo}},
        {"rename", {kIo}},
        {"unlink", {kIo}},
        {"access", {kIo}},
    };
    return table;
}

// ---------------------------------------------------------------- allowances

// What a failure row describes, built from the right outcome, the failed
// call's subject and, where a name is skipped, a clean run without it.
struct RowContext {
    const Outcome &right;
    std::string_view subject;
    std::function<Outcome(const std::string &args)> clean_run;
    const std::string &args;
};

using RowOutcome = Expected (*)(const RowContext &);

std::string without_line(const std::string &text, std::string_view line) {
    std::string kept;
    std::istringstream lines(text);
    bool dropped = false;
    for (std::string item; std::getline(lines, item);) {
        if (!dropped && item == line) {
            dropped = true;
            continue;
        }
        kept += item + "\n";
    }
    return kept;
}

std::string without_lines_starting(const std::string &text, const std::string &prefix) {
    std::string kept;
    std::istringstream lines(text);
    for (std::string item; std::getline(lines, item);)
        if (item.compare(0, prefix.size(), prefix) != 0)
            kept += item + "\n";
    return kept;
}

// The outputs with the "name=value" lines of `changes` set as given.
std::string with_fields(std::string outputs, std::initializer_list<std::pair<const char *, const char *>> changes) {
    for (const auto &[name, value] : changes) {
        std::string key = std::string("\n") + name + "=";
        std::size_t at = ("\n" + outputs).find(key);
        if (at == std::string::npos)
            continue;
        std::size_t start = at + key.size() - 1, end = outputs.find('\n', start);
        outputs.replace(start, end - start, value);
    }
    return outputs;
}

std::string without_item(const std::string &args, std::string_view item) {
    std::string kept;
    bool dropped = false;
    std::size_t start = 0;
    while (start <= args.size()) {
        std::size_t comma = std::min(args.find(',', start), args.size());
        std::string one = args.substr(start, comma - start);
        if (!dropped && one == item)
            dropped = true;
        else
            kept += (kept.empty() ? "" : ",") + one;
        start = comma + 1;
    }
    return kept;
}

Expected timeout_default(const RowContext &) { return {300, std::nullopt, std::nullopt}; }

Expected share_skipped(const RowContext &row) {
    return {0, without_line(row.right.outputs, row.subject), std::nullopt};
}

Expected name_skipped(const RowContext &row) {
    Outcome variant = row.clean_run(without_item(row.args, row.subject));
    return {variant.result, variant.outputs, variant.files};
}

Expected rule_of_missing_account_removed(const RowContext &row, const char *kind) {
    Files files = row.right.files;
    files[kRuleFile].bytes = without_lines_starting(files[kRuleFile].bytes, kind + std::string(row.subject) + ":");
    return {0, row.right.outputs, files};
}
Expected user_rule_removed(const RowContext &row) { return rule_of_missing_account_removed(row, "user:"); }
Expected group_rule_removed(const RowContext &row) { return rule_of_missing_account_removed(row, "group:"); }

// The reads of the TFTP server file whose result is not tested, and the
// file that cannot be read at all, leave their fields as the defaults.
Expected tftp_section_default(const RowContext &row) {
    const std::string &out = row.right.outputs;
    if (row.subject == "HOME/qelo_tftproot")
        return {0, with_fields(out, {{"szTFTPRoot", ""}}), std::nullopt};
    if (row.subject == "ALLOWED-CLIENTS/qelo_allowclientrange")
        return {0, with_fields(out, {{"blAllowAllClients", "1"}, {"szClientRangeStart", ""}, {"szClientRangeEnd", ""}}),
                std::nullopt};
    if (row.subject == "TFTP-OPTIONS/qelolog")
        return {0, with_fields(out, {{"blXferLog", "0"}}), std::nullopt};
    if (row.subject == "TFTP-OPTIONS/timeout")
        return {0, with_fields(out, {{"iTimeout", "3"}}), std::nullopt};
    return {-1, std::nullopt, std::nullopt};
}

Expected tftp_file_unreadable(const RowContext &row) {
    return {0,
            with_fields(row.right.outputs, {{"szTFTPRoot", ""},
                                            {"szClientRangeStart", ""},
                                            {"szClientRangeEnd", ""},
                                            {"blWritePermission", "0"},
                                            {"blAllowAllClients", "1"},
                                            {"iTimeout", "3"},
                                            {"blXferLog", "0"}}),
            std::nullopt};
}

Expected passed_on(const RowContext &) { return {-1, std::nullopt, std::nullopt}; }

struct Row {
    const char *function;
    const char *call;
    Meaning meaning;
    RowOutcome outcome;
};

// The failure rows under which a function goes on instead of failing.
const Row kRows[] = {
    {"QELOFTPTimeOutGet", "TORVCFileGetKeyValue", Meaning::failure, timeout_default},
    {"QELOFTPShareEnum", "QELOShareGet", Meaning::not_found, share_skipped},
    {"QELOFTPShareEnum", "QELOShareGet", Meaning::failure, share_skipped},
    {"QELOFTPChrootRuleDelete", "QELOUserGet", Meaning::not_found, name_skipped},
    {"QELOUISetFTPChrootList", "QELOUserGet", Meaning::not_found, name_skipped},
    {"QELOFTPChrootDomainRuleDeleteAll", "QELOUserGetByUID", Meaning::not_found, user_rule_removed},
    {"QELOFTPChrootDomainRuleDeleteAll", "QELOGroupGetByGID", Meaning::not_found, group_rule_removed},
    {"QELOTFTPConfGet", "TORVCFileGetSectionValue", Meaning::failure, tftp_section_default},
    {"QELOTFTPConfGet", "access", Meaning::failure, tftp_file_unreadable},
    {"QELOTFTPIsAlive", "TORVServiceIsRunning", Meaning::failure, passed_on},
};

// ---------------------------------------------------------------- the sweep

class CallSweep : public SweepTest {};

TEST_P(CallSweep, EveryFailedCallEndsAsItsRowAllows) {
    ASSERT_NO_FATAL_FAILURE(record_clean_run());
    Findings findings;
    std::map<std::string, int> seen;
    int failed = 0;
    std::set<std::string> not_failed;
    for (const std::string &call : right().trace) {
        std::string function = call.substr(0, call.find('('));
        std::string subject = call.substr(function.size() + 1, call.size() - function.size() - 2);
        int nth = ++seen[function];
        auto failures = call_failures().find(function);
        if (failures == call_failures().end()) {
            not_failed.insert(function);
            continue;
        }
        for (const CallFailure &how : failures->second) {
            FaultSpec fault{function, nth, false, how.result, how.torv_code, how.error};
            Outcome got = run(fault);
            ++failed;
            std::string what = call + " (" + describe_fault(fault) + ")";
            if (!got.triggered && got.death.empty()) {
                findings.add(what + ": the call did not come again");
                continue;
            }
            std::vector<Expected> allowed;
            for (const Row &row : kRows)
                if (entry().name == std::string_view(row.function) && function == row.call &&
                    how.meaning == row.meaning)
                    allowed.push_back(row.outcome(
                        {right(), subject, [this](const std::string &args) { return run(args, std::nullopt); },
                         entry().args}));
            if (std::string problem = judge(got, allowed); !problem.empty())
                findings.add(what + ": " + problem);
        }
    }
    std::string skipped;
    for (const std::string &function : not_failed)
        skipped += " " + function;
    std::cout << "[ sweep    ] " << entry().name << ": " << right().trace.size() << " calls, " << failed
              << " failed runs; not failed (no failure in their contract):" << skipped << "\n";
    findings.report(entry().name);
}

INSTANTIATE_TEST_SUITE_P(Exported, CallSweep, ::testing::Range<std::size_t>(0, entries().size()), entry_name);

}  // namespace
}  // namespace qelo::sweep
