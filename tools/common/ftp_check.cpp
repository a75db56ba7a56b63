#include "ftp_check.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "account_files.h"
#include "chroot_check.h"
#include "command_support.h"
#include "failure.h"
#include "fixed_paths.h"
#include "ftp_tls.h"
#include "qeloftp.h"
#include "qelosdk.h"
#include "record_fields.h"
#include "root_path.h"
#include "values.h"

namespace qeloctl {
namespace {

struct Finding {
    std::string text;  // "KIND: detail"
    Json json;
};

class Findings {
public:
    void add(std::string_view kind, const std::string &detail, Json extra) {
        Json json{{"kind", kind}};
        // Merged after "kind", and update overwrites a key that is already there, so extra must
        // not bring a "kind" of its own.
        json.update(extra);
        items_.push_back({std::string(kind) + ": " + detail, std::move(json)});
    }

    // Callable only on an rvalue because it moves the JSON out of the items; the object is spent
    // afterwards.
    Outcome outcome() && {
        Json findings = Json::array();
        std::string text;
        for (Finding &finding : items_) {
            findings.push_back(std::move(finding.json));
            text += finding.text + "\n";
        }
        return findings_outcome(std::move(findings), std::move(text), "the FTP settings");
    }

private:
    std::vector<Finding> items_;
};

// Each stored value that `ftp set` would refuse, with the words `ftp set`
// refuses it with: both walk the same field table.
void check_values(Findings &findings, const QELOFTPConf &conf) {
    for_each_refused_value(conf, ftp_record_fields(),
                           [&findings](const RecordField<QELOFTPConf> &field, const std::string &value) {
                               findings.add("invalid_value", not_allowed(field.name, value, field.allowed),
                                            {{"field", field.name}, {"value", value}, {"allowed", field.allowed}});
                           });
}

// Judges the two ports as a pair, which the field table cannot: 60000 and 50000 each pass alone,
// but low_port above high_port is a finding.
void check_passive_range(Findings &findings, const QELOFTPConf &conf) {
    const int32_t low = conf.iLowPort;
    const int32_t high = conf.iHighPort;
    if (is_passive_range(low, high))
        return;
    findings.add("passive_range",
                 "low_port=" + std::to_string(low) + " high_port=" + std::to_string(high) +
                     ": both 0 (the default range) or neither, low_port not above high_port",
                 {{"low_port", low}, {"high_port", high}});
}

// An anonymous root that is a path (else it is an invalid value) but no
// directory.
void check_anonymous_root(Findings &findings, const QELOFTPConf &conf) {
    // The length is bounded by the field's size, so a root that fills the array without a closing
    // NUL is not read past its end.
    const std::string root(conf.szAnonymousRoot, strnlen(conf.szAnonymousRoot, sizeof conf.szAnonymousRoot));
    if (is_absolute_path(root) && !is_directory(root))
        findings.add("missing_anonymous_root", root + " is not a directory", {{"path", root}});
}

// The directory of each share FTP offers; false with `error` when the
// shares cannot be read.
bool check_shares(Findings &findings, std::string &error) {
    std::vector<ShareEntry> shares;
    if (!listed_shares("QELOFTPShareEnum", [](TORVSzList **list) { return QELOFTPShareEnum(list, 0); }, shares, error))
        return false;
    for (const ShareEntry &share : shares)
        if (!is_directory(share.path))
            findings.add("missing_share_path", "share " + share.name + ": " + share.path + " is not a directory",
                         {{"share", share.name}, {"path", share.path}});
    return true;
}

// Each account the server serves whose password field is empty: the FTP
// server refuses it, but the account has no password at all.  False with
// `error` when an account file cannot be read.
bool check_passwords(Findings &findings, std::string &error) {
    const AccountFiles accounts;
    PasswordHashes hashes;
    if (!accounts.unread().empty()) {
        error = accounts.unread();
        return false;
    }
    if (!hashes.read(error))
        return false;
    for (const UserEntry &user : accounts.users()) {
        const std::optional<std::string_view> hash = hashes.of(user.name);
        if (hash && hash->empty())
            findings.add("empty_password",
                         std::string(user.name) + ": the password field of /etc/shadow is empty (FTP refuses the account)",
                         {{"account", user.name}});
    }
    return true;
}

// The TLS certificate of the root, when it holds one: one that cannot be
// used, or that has expired or expires within kTlsExpiryWarningDays.
void check_certificate(Findings &findings) {
    TlsCertificate certificate;
    std::string error;
    const std::string file(qelo::kFtpTlsFile);
    switch (read_tls_certificate(certificate, error)) {
    case TlsRead::kAbsent:
        return;
    case TlsRead::kUnusable:
        findings.add("unusable_certificate", error, {{"path", file}, {"reason", error}});
        return;
    case TlsRead::kRead:
        break;
    }
    const std::time_t now = std::time(nullptr);
    const long days_left = static_cast<long>((certificate.not_after - now) / 86400);
    if (certificate.not_after - now > static_cast<std::time_t>(kTlsExpiryWarningDays) * 86400)
        return;
    const std::string when = tls_time_text(certificate.not_after);
    findings.add("certificate_expiring",
                 file + (certificate.not_after <= now ? " expired at " + when
                                                      : " expires at " + when + " (in " + std::to_string(days_left) +
                                                            " days)"),
                 {{"path", file}, {"not_after", when}, {"days_left", days_left}});
}

// The shadow file holds the password hashes: the FTP server's user file
// is made from it, and an account whose session is not confined could
// fetch it when others may read it.
void check_shadow_mode(Findings &findings) {
    struct stat status {};
    if (stat(qelo::root_path(qelo::kShadowFile).c_str(), &status) != 0 || (status.st_mode & S_IROTH) == 0)
        return;
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    findings.add("readable_account_file",
                 std::string(qelo::kShadowFile) + " may be read by others (mode " + mode +
                     "): it holds the password hashes",
                 {{"path", qelo::kShadowFile}, {"mode", mode}});
}

}  // namespace

Outcome ftp_check() {
    QELOFTPConf conf{};
    if (QELOFTPConfGet(&conf) != 0)
        return failed_with(library_failure_message("QELOFTPConfGet"));
    Findings findings;
    check_values(findings, conf);
    check_anonymous_root(findings, conf);
    check_passive_range(findings, conf);
    std::string error;
    if (!check_shares(findings, error) || !check_passwords(findings, error))
        return failed_with(error);
    check_certificate(findings);
    check_shadow_mode(findings);
    return std::move(findings).outcome();
}

}  // namespace qeloctl
