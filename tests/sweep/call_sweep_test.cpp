// The call sweep: every exported function with each interposed call of its
// clean run failing in turn, the platform's calls as their contract lets
// them fail and the C library's with EIO.  Each outcome is the right one,
// the function's failure with a platform error code, or what the failure row
// of that call describes (a share skipped, a name skipped, a read whose
// result is not tested).
#include <cctype>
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
    auto lookup = [kNoMemory](int missing) {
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

// What a failure row describes, built from the right outcome, the subject
// of the call the row names and, where a name is skipped, a clean run
// without that name.
struct RowContext {
    const Outcome &right;
    std::string_view subject;
    std::function<Outcome(const std::string &args)> clean_run;
    const std::string &args;
};

using RowOutcomes = std::vector<Expected> (*)(const RowContext &);

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::string without_line(const std::string &text, std::string_view line) {
    std::string kept;
    bool dropped = false;
    for (const std::string &item : lines_of(text)) {
        if (!dropped && item == line)
            dropped = true;
        else
            kept += item + "\n";
    }
    return kept;
}

// The outputs with the "name=value" lines of `changes` set as given.
std::string with_fields(std::string outputs, std::initializer_list<std::pair<const char *, std::string>> changes) {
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

long field_value(const std::string &outputs, const char *name) {
    std::string key = std::string("\n") + name + "=";
    std::size_t at = ("\n" + outputs).find(key);
    return at == std::string::npos ? 0 : std::stol(outputs.substr(at + key.size() - 1));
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

Expected outputs_are(long result, std::string outputs) { return {result, std::move(outputs), std::nullopt}; }

std::vector<Expected> timeout_default(const RowContext &) { return {{300, std::nullopt, std::nullopt}}; }

std::vector<Expected> share_skipped(const RowContext &row) {
    return {outputs_are(0, without_line(row.right.outputs, row.subject))};
}

// A failed privilege query is not told apart: the share is listed.
std::vector<Expected> share_listed(const RowContext &row) {
    std::string right = row.right.outputs, share(row.subject);
    Expected listed{0, std::nullopt, std::nullopt};
    listed.outputs_match = [right, share](const std::string &outputs) {
        return without_line(outputs, share) == right;
    };
    return {listed};
}

std::vector<Expected> name_skipped(const RowContext &row) {
    Outcome variant = row.clean_run(without_item(row.args, row.subject));
    return {{variant.result, variant.outputs, variant.files}};
}

// The domain sweep removes the rule whose account the look-up did not find:
// one of the rules of that kind and id.
std::vector<Expected> rule_of_missing_account_removed(const RowContext &row, const char *kind) {
    std::vector<Expected> allowed;
    const std::string prefix = kind + std::string(row.subject) + ":";
    const std::string &rules = row.right.files.at(kRuleFile).bytes;
    for (const std::string &line : lines_of(rules)) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        Files files = row.right.files;
        files[kRuleFile].bytes = without_line(rules, line);
        allowed.push_back({0, row.right.outputs, files});
    }
    return allowed;
}
std::vector<Expected> user_rule_removed(const RowContext &row) { return rule_of_missing_account_removed(row, "user:"); }
std::vector<Expected> group_rule_removed(const RowContext &row) {
    return rule_of_missing_account_removed(row, "group:");
}

// The reads of the TFTP server file whose result is not tested, and the
// file that cannot be read at all, leave their fields as the defaults.
std::vector<Expected> tftp_section_default(const RowContext &row) {
    const std::string &out = row.right.outputs;
    if (row.subject == "HOME/qelo_tftproot")
        return {outputs_are(0, with_fields(out, {{"szTFTPRoot", ""}}))};
    if (row.subject == "ALLOWED-CLIENTS/qelo_allowclientrange")
        return {outputs_are(
            0, with_fields(out, {{"blAllowAllClients", "1"}, {"szClientRangeStart", ""}, {"szClientRangeEnd", ""}}))};
    if (row.subject == "TFTP-OPTIONS/qelolog")
        return {outputs_are(0, with_fields(out, {{"blXferLog", "0"}}))};
    if (row.subject == "TFTP-OPTIONS/timeout")
        return {outputs_are(0, with_fields(out, {{"iTimeout", "3"}}))};
    return {};
}

std::vector<Expected> tftp_file_unreadable(const RowContext &row) {
    return {outputs_are(0, with_fields(row.right.outputs, {{"szTFTPRoot", ""},
                                                           {"szClientRangeStart", ""},
                                                           {"szClientRangeEnd", ""},
                                                           {"blWritePermission", "0"},
                                                           {"blAllowAllClients", "1"},
                                                           {"iTimeout", "3"},
                                                           {"blXferLog", "0"}}))};
}

std::vector<Expected> passed_on(const RowContext &) { return {{-1, std::nullopt, std::nullopt}}; }

// The TFTP writer reports a server file it could not write with -1 and its
// log line, and leaves the platform error state as it stands.
std::vector<Expected> server_file_unwritten(const RowContext &row) {
    if (row.subject.find("/etc/opentftp.ini") == std::string::npos)
        return {};
    return {{-1, std::nullopt, std::nullopt}};
}

// A platform answer without a failure result (a service flag, a key check,
// the connection count) whose own read failed reads as "no", and the
// platform records why.
std::vector<Expected> answered_no(const RowContext &row) {
    const std::string &out = row.right.outputs;
    std::string outputs = out;
    if (row.subject == "ftpd" || row.subject == "ftpd-ssl")
        outputs = with_fields(out, {{"iServiceMask", std::to_string(field_value(out, "iServiceMask") &
                                                                    (row.subject == "ftpd" ? ~1L : ~2L))}});
    else if (row.subject == "ftpsupportutf8")
        outputs = with_fields(out, {{"blSupportUTF8", "0"}});
    else if (row.subject == "ftp_enable_fxp")
        outputs = with_fields(out, {{"blEnableFXP", "0"}});
    else if (row.subject == "sftp" || row.subject == "tftp")
        outputs = with_fields(out, {{"blEnabled", "0"}});
    else if (row.subject.empty())
        outputs = with_fields(out, {{"iHigh", "55537"}});
    Expected no = outputs_are(outputs == out ? 0 : row.right.result, outputs);
    if (outputs == out)
        no.outputs.reset();
    no.needs_code = true;
    return {no};
}

// Where the failed call stands to the call a row names: the call itself, or
// a C library call made inside that platform call.
enum class Where { direct, within };

struct Row {
    const char *function;  // "" for every function
    const char *call;
    Where where;
    Meaning meaning;
    RowOutcomes outcomes;
};

// The failure rows under which a function goes on instead of failing.
const Row kRows[] = {
    {"QELOFTPTimeOutGet", "TORVCFileGetKeyValue", Where::direct, Meaning::failure, timeout_default},
    {"QELOFTPTimeOutGet", "TORVCFileGetKeyValue", Where::within, Meaning::failure, timeout_default},
    {"QELOFTPShareEnum", "QELOShareGet", Where::direct, Meaning::not_found, share_skipped},
    {"QELOFTPShareEnum", "QELOShareGet", Where::direct, Meaning::failure, share_skipped},
    {"QELOFTPShareEnum", "QELOShareGet", Where::within, Meaning::failure, share_skipped},
    {"QELOFTPShareEnum", "QELOShareUserPrivGet", Where::direct, Meaning::failure, share_listed},
    {"QELOFTPShareEnum", "QELOShareUserPrivGet", Where::within, Meaning::failure, share_listed},
    {"QELOFTPChrootRuleDelete", "QELOUserGet", Where::direct, Meaning::not_found, name_skipped},
    {"QELOUISetFTPChrootList", "QELOUserGet", Where::direct, Meaning::not_found, name_skipped},
    {"QELOFTPChrootDomainRuleDeleteAll", "QELOUserGetByUID", Where::direct, Meaning::not_found, user_rule_removed},
    {"QELOFTPChrootDomainRuleDeleteAll", "QELOGroupGetByGID", Where::direct, Meaning::not_found, group_rule_removed},
    {"QELOTFTPConfGet", "TORVCFileGetSectionValue", Where::direct, Meaning::failure, tftp_section_default},
    {"QELOTFTPConfGet", "TORVCFileGetSectionValue", Where::within, Meaning::failure, tftp_section_default},
    {"QELOTFTPConfGet", "access", Where::direct, Meaning::failure, tftp_file_unreadable},
    {"QELOTFTPIsAlive", "TORVServiceIsRunning", Where::direct, Meaning::failure, passed_on},
    {"QELOTFTPConfSet", "mkstemp", Where::direct, Meaning::failure, server_file_unwritten},
    {"QELOTFTPConfSet", "write", Where::direct, Meaning::failure, server_file_unwritten},
    {"QELOTFTPConfSet", "fstat", Where::direct, Meaning::failure, server_file_unwritten},
    {"QELOTFTPConfSet", "fchmod", Where::direct, Meaning::failure, server_file_unwritten},
    {"QELOTFTPConfSet", "fsync", Where::direct, Meaning::failure, server_file_unwritten},
    {"QELOTFTPConfSet", "rename", Where::direct, Meaning::failure, server_file_unwritten},
    {"", "TORVServiceIsEnabled", Where::within, Meaning::failure, answered_no},
    {"", "TORVCFileCheckKeyValue", Where::within, Meaning::failure, answered_no},
    {"", "TORVCMaxConnectionGet", Where::within, Meaning::failure, answered_no},
};

bool is_c_library(std::string_view function) { return !function.empty() && std::islower(function[0]); }

struct TracedCall {
    std::string function;
    std::string subject;
};

TracedCall traced(const std::string &call) {
    std::string function = call.substr(0, call.find('('));
    return {function, call.substr(function.size() + 1, call.size() - function.size() - 2)};
}

// ---------------------------------------------------------------- the sweep

class CallSweep : public SweepTest {};

TEST_P(CallSweep, EveryFailedCallEndsAsItsRowAllows) {
    ASSERT_NO_FATAL_FAILURE(record_clean_run());
    Findings findings;
    std::map<std::string, int> seen;
    int failed = 0;
    std::set<std::string> not_failed, not_met;
    TracedCall enclosing;
    for (const std::string &call : right().trace) {
        TracedCall failing = traced(call);
        if (!is_c_library(failing.function))
            enclosing = failing;
        int nth = ++seen[failing.function];
        auto failures = call_failures().find(failing.function);
        if (failures == call_failures().end()) {
            not_failed.insert(failing.function);
            continue;
        }
        for (const CallFailure &how : failures->second) {
            FaultPlan fault{failing.function, nth, false, how.result, how.torv_code, how.error};
            Outcome got = run(fault);
            ++failed;
            std::string what = call + " (" + describe_fault(fault) + ")";
            if (!got.triggered && got.death.empty()) {
                not_met.insert(what);
                continue;
            }
            std::vector<Expected> allowed;
            for (const Row &row : kRows) {
                bool function_fits = *row.function == '\0' || entry().name == std::string_view(row.function);
                bool direct = row.where == Where::direct && failing.function == row.call;
                bool within = row.where == Where::within && is_c_library(failing.function) &&
                              enclosing.function == row.call;
                if (!function_fits || how.meaning != row.meaning || !(direct || within))
                    continue;
                RowContext context{right(), direct ? failing.subject : enclosing.subject,
                                   [this](const std::string &args) { return run(args, std::nullopt); },
                                   entry().args};
                for (Expected &one : row.outcomes(context))
                    allowed.push_back(std::move(one));
            }
            if (std::string problem = judge(got, allowed); !problem.empty())
                findings.add(what + ": " + problem);
        }
    }
    std::string skipped;
    for (const std::string &function : not_failed)
        skipped += " " + function;
    std::cout << "[ sweep    ] " << entry().name << ": " << right().trace.size() << " calls, " << failed
              << " failed runs; not failed (no failure in their contract):" << skipped << "\n";
    for (const std::string &what : not_met)
        std::cout << "[ sweep    ] " << entry().name << ": not met again (the road differs from run to run): "
                  << what << "\n";
    findings.report(entry().name);
}

INSTANTIATE_TEST_SUITE_P(Exported, CallSweep, ::testing::Range<std::size_t>(0, entries().size()), entry_name);

}  // namespace
}  // namespace qelo::sweep
