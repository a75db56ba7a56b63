#include "failure.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "qelocore.h"
#include "fixed_paths.h"
#include "root_path.h"
#include "runtime_dir.h"
#include "unique_fd.h"

namespace qeloctl {
namespace {

// ------------------------------------------------------------ error names

struct ErrorName {
    int code;
    std::string_view name;
};

constexpr std::array<ErrorName, 14> kErrorNames{{
    {TORV_ERR_NO_MEMORY, "TORV_ERR_NO_MEMORY"},
    {TORV_ERR_READ, "TORV_ERR_READ"},
    {TORV_ERR_OPEN, "TORV_ERR_OPEN"},
    {TORV_ERR_WRITE, "TORV_ERR_WRITE"},
    {TORV_ERR_INVALID_ARG, "TORV_ERR_INVALID_ARG"},
    {TORV_ERR_NO_SUCH_USER, "TORV_ERR_NO_SUCH_USER"},
    {TORV_ERR_NO_SUCH_GROUP, "TORV_ERR_NO_SUCH_GROUP"},
    {TORV_ERR_NO_SUCH_SHARE, "TORV_ERR_NO_SUCH_SHARE"},
    {TORV_ERR_NO_SUCH_SERVICE, "TORV_ERR_NO_SUCH_SERVICE"},
    {TORV_ERR_LOCK_TIMEOUT, "TORV_ERR_LOCK_TIMEOUT"},
    {TORV_ERR_EXEC, "TORV_ERR_EXEC"},
    {TORV_ERR_STAT, "TORV_ERR_STAT"},
    {TORV_ERR_RENAME, "TORV_ERR_RENAME"},
    {TORV_ERR_OPERATION, "TORV_ERR_OPERATION"},
}};

// ------------------------------------------------------------ the files

// How a function uses a file, and so what it needs of it.
enum class Need {
    kRead,           // opened for reading; it must exist
    kReadIfPresent,  // opened for reading when it exists; missing is fine
    kReplace,        // rewritten whole through a temporary file beside it and a rename
    kReplaceMaking,  // the same, its directories made first when missing
    kWriteInPlace,   // opened for writing, created when missing
    kCreate,         // opened for writing and created (with its directories) when missing: locks, logs
    kRun,            // a program that is run
};

// A file a function uses: a fixed path, or the service file `service` of
// the service `path` names.
struct Use {
    std::string_view path;  // the fixed path, as the appliance writes it; or a service's name
    Need need;
    const qelo::ServiceFile *service = nullptr;

    std::string fixed() const { return service ? qelo::service_file_path(*service, path) : std::string(path); }
};

using qelo::kChrootRuleLock;
using qelo::kSettingsLock;
constexpr std::string_view kSettings = qelo::kSettingsFile;
constexpr std::string_view kRules = qelo::kChrootRuleFile;
constexpr std::string_view kShares = qelo::kSharesFile;

// The account files: local, then domain.
constexpr Use kLocalUsers{qelo::kLocalUsersFile, Need::kReadIfPresent};
constexpr Use kLocalGroups{qelo::kLocalGroupsFile, Need::kReadIfPresent};
constexpr Use kDomainUsers{qelo::kDomainUsersFile, Need::kReadIfPresent};
constexpr Use kDomainGroups{qelo::kDomainGroupsFile, Need::kReadIfPresent};

// One key written: the key's lock, then the settings file replaced.
constexpr Use kKeyWriteLock{qelo::kSettingsFileLock, Need::kCreate};
constexpr Use kSettingsWrite{kSettings, Need::kReplace};

// The service files of the services the library reads and controls.
constexpr Use kFtpdFlag{"ftpd", Need::kReadIfPresent, &qelo::kServiceConfigFile};
constexpr Use kFtpdSslFlag{"ftpd-ssl", Need::kReadIfPresent, &qelo::kServiceConfigFile};
constexpr Use kSftpFlag{"sftp", Need::kReadIfPresent, &qelo::kServiceConfigFile};
constexpr Use kTftpFlag{"tftp", Need::kReadIfPresent, &qelo::kServiceConfigFile};

constexpr std::array kFtpRecordReader{Use{kSettings, Need::kRead}, kFtpdFlag, kFtpdSslFlag};
constexpr std::array kFtpRecordWriter{Use{kSettings, Need::kReadIfPresent}, Use{kSettingsLock, Need::kCreate},
                                      kKeyWriteLock, kSettingsWrite};
constexpr std::array kOptionReader{Use{kSettings, Need::kRead}};
constexpr std::array kOptionWriter{kKeyWriteLock, kSettingsWrite};
constexpr std::array kPassivePorts{Use{qelo::kPlatformFile, Need::kReadIfPresent}};
constexpr std::array kShareList{Use{kShares, Need::kReadIfPresent}};
constexpr std::array kAccounts{kLocalUsers, kLocalGroups, kDomainUsers, kDomainGroups};
constexpr std::array kRuleList{Use{kRules, Need::kReadIfPresent}};
constexpr std::array kRuleSave{Use{kChrootRuleLock, Need::kCreate}, Use{kRules, Need::kReplace}};
constexpr std::array kChrootPath{kLocalUsers, kLocalGroups, kDomainUsers, kDomainGroups,
                                 Use{kRules, Need::kReadIfPresent}, Use{kShares, Need::kReadIfPresent}};
// Deletions and the home list hold the rule file's lock from the listing to
// the save, and look accounts up in between.
constexpr std::array kRuleRewrite{Use{kChrootRuleLock, Need::kCreate}, Use{kRules, Need::kReplace},
                                  kLocalUsers, kLocalGroups, kDomainUsers, kDomainGroups};
constexpr std::array kSftpReader{Use{kSettings, Need::kRead}, kFtpdFlag, kFtpdSslFlag, kSftpFlag};
constexpr std::array kSftpHup{Use{qelo::kSshdControlTool, Need::kRun}};
constexpr std::array kTftpWriter{Use{kSettingsLock, Need::kCreate},
                                 kKeyWriteLock,
                                 kSettingsWrite,
                                 Use{"tftp", Need::kCreate, &qelo::kServiceLockFile},
                                 Use{"tftp", Need::kReplaceMaking, &qelo::kServiceConfigFile},
                                 Use{qelo::kTftpServerFile, Need::kWriteInPlace}};
constexpr std::array kTftpReader{Use{kSettings, Need::kRead}, kTftpFlag,
                                 Use{qelo::kTftpServerFile, Need::kReadIfPresent}};

struct FunctionFiles {
    std::string_view function;
    std::span<const Use> uses;      // in the order the function gets to them
    std::string_view service = {};  // then the files of this service
    bool probes = false;            // which it only looks at, not controls
};

// Every exported function with the files it reads and writes (the text
// operations and the release of a record use none), and the platform's
// look-ups that the tools make themselves.
constexpr std::array<FunctionFiles, 38> kFunctionFiles{{
    {"QELOFTPConfGet", kFtpRecordReader},
    {"QELOFTPConfSet", kFtpRecordWriter},
    {"QELOFTPTimeOutGet", kOptionReader},
    {"QELOFTPTimeOutSet", kOptionWriter},
    {"QELOFTPFIPSEnabledGet", kOptionReader},
    {"QELOFTPFIPSEnabledSet", kOptionWriter},
    {"QELOFTPASCIIEnabledGet", kOptionReader},
    {"QELOFTPASCIIEnabledSet", kOptionWriter},
    {"QELOFTPUmaskEnabledGet", kOptionReader},
    {"QELOFTPUmaskEnabledSet", kOptionWriter},
    {"QELOFTPUseUTF8Get", kOptionReader},
    {"QELOFTPUseUTF8Set", kOptionWriter},
    {"QELOFTPDefaultPassivePortGet", kPassivePorts},
    {"QELOFTPShareEnum", kShareList},
    {"QELOFTPChrootRuleParse", {}},
    {"QELOFTPChrootRuleFormat", {}},
    {"QELOFTPChrootRuleParseToName", kAccounts},
    {"QELOFTPChrootRuleEnum", kRuleList},
    {"QELOFTPChrootRuleSave", kRuleSave},
    {"QELOFTPChrootPathGet", kChrootPath},
    {"QELOFTPChrootRuleDeleteById", kRuleRewrite},
    {"QELOFTPChrootRuleDelete", kRuleRewrite},
    {"QELOFTPChrootDomainRuleDeleteAll", kRuleRewrite},
    {"QELOUISetFTPChrootList", kRuleRewrite},
    {"QELOSFTPConfigGet", kSftpReader},
    {"QELOSFTPConfigFree", {}},
    {"TORVSFTPHup", kSftpHup},
    {"QELOSFTPIsAlive", kSftpReader},
    {"QELOTFTPConfSet", kTftpWriter},
    {"QELOTFTPConfGet", kTftpReader},
    {"QELOTFTPService", {}, "tftp", false},
    {"QELOTFTPIsAlive", {}, "tftp", true},
    {"QELOUserGet", kAccounts},
    {"QELOUserGetByUID", kAccounts},
    {"QELOGroupGet", kAccounts},
    {"QELOGroupGetByGID", kAccounts},
    {"QELOShareGet", kShareList},
    {"QELOShareEnum", kShareList},
}};

const FunctionFiles *files_of(std::string_view function) {
    for (const auto &entry : kFunctionFiles)
        if (entry.function == function)
            return &entry;
    return nullptr;
}

// ------------------------------------------------------------ the checks

// A file that stands in the way: "cannot VERB PATH: CAUSE".
struct Problem {
    std::string_view verb;
    std::string path;  // fixed, as the appliance writes it
    std::string cause;
};

using Finding = std::optional<Problem>;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

Problem problem(std::string_view verb, std::string_view fixed, int error) {
    return {verb, std::string(fixed), system_text(error)};
}

// What is wrong with a file of `mode` where a regular file is needed.
std::optional<std::string> kind_problem(mode_t mode) {
    if (S_ISREG(mode))
        return std::nullopt;
    if (S_ISDIR(mode))
        return system_text(EISDIR);
    return std::string("not a regular file");
}

// The directory part of a fixed path ("/etc" of "/etc/passwd", "/" of "/x").
std::string_view parent_of(std::string_view fixed) {
    const std::size_t slash = fixed.rfind('/');
    if (slash == std::string_view::npos || slash == 0)
        return "/";
    return fixed.substr(0, slash);
}

// An lstat error that says the file is not there: missing, or a file where
// one of its directories should be (the directory check names that one).
bool is_absent(int error) { return error == ENOENT || error == ENOTDIR; }

Finding check_readable(std::string_view fixed, bool may_be_missing) {
    const std::string mapped = qelo::root_path(fixed);
    const qelo::UniqueFd fd(open(mapped.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (may_be_missing && errno == ENOENT)
            return std::nullopt;
        return problem("read", fixed, errno);
    }
    struct stat status {};
    if (fstat(fd.get(), &status) != 0)
        return problem("read", fixed, errno);
    if (auto wrong = kind_problem(status.st_mode))
        return Problem{"read", std::string(fixed), *wrong};
    return std::nullopt;
}

// A directory that a file is written into (a temporary file made, a missing
// file created).  With `made`, missing directories are made as needed, so
// the nearest one that exists must take them.
Finding check_directory(std::string_view fixed, bool made) {
    std::string_view directory = fixed;
    for (;;) {
        const std::string mapped = qelo::root_path(directory);
        struct stat status {};
        if (stat(mapped.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode))
                return problem("write", directory, ENOTDIR);
            if (access(mapped.c_str(), W_OK | X_OK) != 0)
                return problem("write", directory, errno);
            return std::nullopt;
        }
        // A file above it: walk up to that file, which is what stands in
        // the way.
        const bool walk_up = errno == ENOTDIR || (errno == ENOENT && made);
        if (!walk_up || directory == "/")
            return problem("write", directory, errno);
        directory = parent_of(directory);
    }
}

// The finding for a file that lstat could not find (its errno still set):
// a missing file is created in its directory, which must take it.
Finding check_absent(std::string_view fixed, bool makes_directories) {
    if (!is_absent(errno))
        return problem("write", fixed, errno);
    return check_directory(parent_of(fixed), makes_directories);
}

// A file that exists where a writer needs a regular file.
Finding check_existing_file(std::string_view fixed, const std::string &mapped) {
    struct stat status {};
    if (stat(mapped.c_str(), &status) != 0)
        return Problem{"write", std::string(fixed), errno == ENOENT ? "a dangling symbolic link" : system_text(errno)};
    if (auto wrong = kind_problem(status.st_mode))
        return Problem{"write", std::string(fixed), *wrong};
    return std::nullopt;
}

// The same, written in place.
Finding check_existing_writable(std::string_view fixed, const std::string &mapped) {
    if (auto found = check_existing_file(fixed, mapped))
        return found;
    if (access(mapped.c_str(), W_OK) != 0)
        return problem("write", fixed, errno);
    return std::nullopt;
}

// The directory in which a link's final target is replaced; none when the
// target lies outside the root, which is the platform's to refuse.
std::optional<std::string> target_directory(std::string_view fixed, const std::string &mapped) {
    char resolved[PATH_MAX];
    if (realpath(mapped.c_str(), resolved) == nullptr)
        return std::nullopt;
    const std::string_view target_fixed = qelo::fixed_path_of(resolved);
    if (qelo::root_path(target_fixed) != resolved)
        return std::nullopt;
    return std::string(parent_of(target_fixed.empty() ? fixed : target_fixed));
}

// Rewritten whole: the old file (when there is one) is read for what it
// keeps, and the new one is made beside its final target and renamed there.
Finding check_replaceable(std::string_view fixed, bool makes_directories) {
    const std::string mapped = qelo::root_path(fixed);
    struct stat link {};
    if (lstat(mapped.c_str(), &link) != 0)
        return check_absent(fixed, makes_directories);
    if (auto found = check_existing_file(fixed, mapped))
        return found;
    if (auto unreadable = check_readable(fixed, false))
        return unreadable;
    if (!S_ISLNK(link.st_mode))
        return check_directory(parent_of(fixed), false);
    const std::optional<std::string> directory = target_directory(fixed, mapped);
    return directory ? check_directory(*directory, false) : std::nullopt;
}

Finding check_writable_in_place(std::string_view fixed) {
    const std::string mapped = qelo::root_path(fixed);
    struct stat link {};
    if (lstat(mapped.c_str(), &link) != 0)
        return check_absent(fixed, false);
    return check_existing_writable(fixed, mapped);
}

// Opened without following a symbolic link, and created with its
// directories when missing.
Finding check_creatable(std::string_view fixed) {
    const std::string mapped = qelo::root_path(fixed);
    struct stat link {};
    if (lstat(mapped.c_str(), &link) != 0)
        return check_absent(fixed, true);
    if (S_ISLNK(link.st_mode))
        return Problem{"write", std::string(fixed), "a symbolic link"};
    return check_existing_writable(fixed, mapped);
}

Finding check_runnable(std::string_view fixed) {
    const std::string mapped = qelo::root_path(fixed);
    struct stat status {};
    if (stat(mapped.c_str(), &status) != 0)
        return problem("run", fixed, errno);
    if (auto wrong = kind_problem(status.st_mode))
        return Problem{"run", std::string(fixed), *wrong};
    if (access(mapped.c_str(), X_OK) != 0)
        return problem("run", fixed, errno);
    return std::nullopt;
}

// A file in a runtime directory: each runtime directory on its way must be
// the caller's own and writable by no one else, or the platform refuses it.
Finding check_runtime_directories(std::string_view fixed) {
    for (std::size_t slash = fixed.find('/', 1); slash != std::string_view::npos; slash = fixed.find('/', slash + 1)) {
        const std::string_view directory = fixed.substr(0, slash);
        if (!qelo::in_runtime_directory(directory))
            continue;
        if (std::string refusal = qelo::runtime_directory_refusal(directory); !refusal.empty())
            return Problem{"use", std::string(directory), std::move(refusal)};
    }
    return std::nullopt;
}

Finding check(std::string_view fixed, Need need) {
    if (Finding refused = check_runtime_directories(fixed))
        return refused;
    switch (need) {
    case Need::kRead:
        return check_readable(fixed, false);
    case Need::kReadIfPresent:
        return check_readable(fixed, true);
    case Need::kReplace:
        return check_replaceable(fixed, false);
    case Need::kReplaceMaking:
        return check_replaceable(fixed, true);
    case Need::kWriteInPlace:
        return check_writable_in_place(fixed);
    case Need::kCreate:
        return check_creatable(fixed);
    case Need::kRun:
        return check_runnable(fixed);
    }
    return std::nullopt;
}

// The platform takes only these bytes in a service name; files are looked
// at only for such a name, so that a name never reaches outside the
// service directories.
bool is_service_name(std::string_view name) {
    return !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") == std::string_view::npos;
}

// The files that starting or stopping a service uses: its lock, its file (a
// missing one means nothing to run), its pid file and its log; probing it
// reads its file and its pid file.
std::vector<Use> service_uses(std::string_view service, bool probes) {
    if (probes)
        return {{service, Need::kReadIfPresent, &qelo::kServiceConfigFile},
                {service, Need::kReadIfPresent, &qelo::kServicePidFile}};
    return {{service, Need::kCreate, &qelo::kServiceLockFile},
            {service, Need::kReadIfPresent, &qelo::kServiceConfigFile},
            {service, Need::kReplaceMaking, &qelo::kServicePidFile},
            {service, Need::kCreate, &qelo::kServiceLogFile}};
}

// The first of the service's files that stands in the way.
Finding first_service_problem(std::string_view service, bool probes) {
    if (!is_service_name(service))
        return std::nullopt;
    for (const Use &use : service_uses(service, probes))
        if (auto found = check(use.fixed(), use.need))
            return found;
    return std::nullopt;
}

Finding first_problem(const FunctionFiles &files) {
    for (const Use &use : files.uses)
        if (auto found = check(use.fixed(), use.need))
            return found;
    return files.service.empty() ? std::nullopt : first_service_problem(files.service, files.probes);
}

// ------------------------------------------------------------ the message

// "FAILED: cannot read PATH: CAUSE (PLATFORM)" when `found` names a file,
// else "FAILED: PLATFORM"; read the error state before anything else.
std::string failure_message(std::string failed, const Finding &found) {
    const std::string platform = platform_error_text();
    if (found)
        return failed + ": cannot " + std::string(found->verb) + " " + found->path + ": " + found->cause + " (" +
               platform + ")";
    // Some refusals (a timeout out of range) are only logged.
    if (TORVCErrGet() == 0)
        return failed + " (" + platform + "; see the log line above)";
    return failed + ": " + platform;
}

}  // namespace

std::vector<std::string_view> functions_with_known_files() {
    std::vector<std::string_view> names;
    for (const auto &entry : kFunctionFiles)
        names.push_back(entry.function);
    return names;
}

std::optional<std::vector<std::string>> files_used_by(std::string_view function) {
    const FunctionFiles *files = files_of(function);
    if (files == nullptr)
        return std::nullopt;
    std::vector<std::string> paths;
    for (const Use &use : files->uses)
        paths.push_back(use.fixed());
    if (!files->service.empty())
        for (const Use &use : service_uses(files->service, files->probes))
            paths.push_back(use.fixed());
    return paths;
}

std::string_view platform_error_name(int code) {
    for (const auto &entry : kErrorNames)
        if (entry.code == code)
            return entry.name;
    return "unknown";
}

std::string platform_error_text() {
    const int code = TORVCErrGet();
    if (code == 0)
        return "no platform error recorded";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(code));
    return "platform error " + std::string(hex) + " " + std::string(platform_error_name(code)) + " at " +
           TORVCErrorGetFile() + ":" + std::to_string(TORVCErrorGetLine());
}

std::string library_failure_message(std::string_view function) {
    const FunctionFiles *files = files_of(function);
    return failure_message(std::string(function) + " failed", files ? first_problem(*files) : std::nullopt);
}

std::string service_failure_message(std::string_view service, ServiceAction action) {
    return failure_message(std::string(service) + " " + std::string(service_action_name(action)) + " failed",
                           first_service_problem(service, action == ServiceAction::Status));
}

}  // namespace qeloctl
