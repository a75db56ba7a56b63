#include "ftp_check.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "chroot_check.h"
#include "command_support.h"
#include "failure.h"
#include "qeloftp.h"
#include "qelosdk.h"
#include "values.h"

namespace qeloctl {
namespace {

constexpr int kShareListSize = 512;
constexpr std::string_view kNotNegative = "a number of 0 or more";
constexpr std::string_view kPassivePort = "0 (with the other 0 too: the default range) or a port from 1025 to 65535";

struct Finding {
    std::string text;  // "KIND: detail"
    Json json;
};

class Findings {
public:
    void add(std::string_view kind, const std::string &detail, Json extra) {
        Json json{{"kind", kind}};
        json.update(extra);
        items_.push_back({std::string(kind) + ": " + detail, std::move(json)});
    }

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

// A field's stored value checked as `ftp set` checks one given to it.
struct FieldCheck {
    std::string_view name;
    bool (*valid)(std::string_view value);
    std::string_view allowed;
};

void check_value(Findings &findings, const FieldCheck &check, std::string_view value) {
    if (check.valid(value))
        return;
    findings.add("invalid_value", not_allowed(check.name, value, check.allowed),
                 {{"field", check.name}, {"value", value}, {"allowed", check.allowed}});
}

bool is_passive_port(std::string_view value) { return value == "0" || is_decimal_within(value, 1025, 65535); }

void check_numbers(Findings &findings, const QELOFTPConf &conf) {
    struct Number {
        FieldCheck check;
        int32_t value;
    };
    const std::array<Number, 5> numbers{{
        {{"max_upload_rate", is_not_negative, kNotNegative}, conf.iMaxUploadRate},
        {{"max_download_rate", is_not_negative, kNotNegative}, conf.iMaxDownloadRate},
        {{"low_port", is_passive_port, kPassivePort}, conf.iLowPort},
        {{"high_port", is_passive_port, kPassivePort}, conf.iHighPort},
        {{"max_conn_per_ip", is_not_negative, kNotNegative}, conf.iMaxConnPerIP},
    }};
    for (const Number &number : numbers)
        check_value(findings, number.check, std::to_string(number.value));
}

// Both ports 0 leave the range to the default; otherwise neither may be 0
// and the range runs upwards.
void check_passive_range(Findings &findings, const QELOFTPConf &conf) {
    const int32_t low = conf.iLowPort;
    const int32_t high = conf.iHighPort;
    const bool default_range = low == 0 && high == 0;
    if (default_range || (low != 0 && high != 0 && low <= high))
        return;
    findings.add("passive_range",
                 "low_port=" + std::to_string(low) + " high_port=" + std::to_string(high) +
                     ": both 0 (the default range) or neither, low_port not above high_port",
                 {{"low_port", low}, {"high_port", high}});
}

void check_anonymous_root(Findings &findings, const QELOFTPConf &conf) {
    const std::string root(conf.szAnonymousRoot, strnlen(conf.szAnonymousRoot, sizeof conf.szAnonymousRoot));
    if (root.empty())
        return;
    if (!is_absolute_path(root)) {
        check_value(findings, {"anonymous_root", is_absolute_path, "an absolute path"}, root);
        return;
    }
    if (!is_directory(root))
        findings.add("missing_anonymous_root", root + " is not a directory", {{"path", root}});
}

// The directory of each share FTP offers; false with `error` when the
// shares cannot be read.
bool check_shares(Findings &findings, std::string &error) {
    PlatformList list(TORVCSzListAlloc(kShareListSize));
    if (!list || grow_list(list, [](TORVSzList **handle) { return QELOFTPShareEnum(handle, 0); }) < 0) {
        error = library_failure_message("QELOFTPShareEnum");
        return false;
    }
    for (int i = 0; i < list->nItem; ++i) {
        const std::string name = TORVCSzListGet(list.get(), i);
        QELOShare *share = nullptr;
        const bool found = QELOShareGet(name.c_str(), &share) >= 0;
        const std::string path = found && share->pszPath != nullptr ? share->pszPath : "";
        QELOShareFree(share);
        if (!found) {
            error = platform_failure("cannot look up the share " + name);
            return false;
        }
        if (!is_directory(path))
            findings.add("missing_share_path", "share " + name + ": " + path + " is not a directory",
                         {{"share", name}, {"path", path}});
    }
    return true;
}

}  // namespace

Outcome ftp_check() {
    QELOFTPConf conf{};
    if (QELOFTPConfGet(&conf) != 0)
        return failed_with(library_failure_message("QELOFTPConfGet"));
    Findings findings;
    const std::string port(conf.szPort, strnlen(conf.szPort, sizeof conf.szPort));
    check_value(findings, {"port", is_port, "a port number from 1 to 65535"}, port);
    check_anonymous_root(findings, conf);
    check_numbers(findings, conf);
    check_passive_range(findings, conf);
    std::string error;
    if (!check_shares(findings, error))
        return failed_with(error);
    return std::move(findings).outcome();
}

}  // namespace qeloctl
