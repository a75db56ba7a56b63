// Stores the FTP settings record into the settings file under the settings
// lock, and writes the single FTP options one key at a time.
#include <cstdio>
#include <cstring>

#include "ftp_settings.h"
#include "platform.h"
#include "qeloftp.h"

namespace {

using qelo::kSettingsFile;
using qelo::ftp::Field;
using qelo::ftp::FieldKind;

constexpr char kUnit[] = "ftp_config_set";
constexpr int kWriteFailed = -1;
// Passive ports are stored only when both lie above the privileged range.
constexpr int32_t kHighestPrivilegedPort = 1024;

bool user_homes_enabled() { return TORVCFileCheckKeyValue(kSettingsFile, "userHomeEnable", "yes", 0) != 0; }

bool passive_ports_usable(const QELOFTPConf *conf) {
    return conf->iLowPort > kHighestPrivilegedPort && conf->iHighPort > kHighestPrivilegedPort;
}

// An empty text field that stands for a default gets the default itself,
// so that the caller's record shows what was stored.
void fill_text_defaults(QELOFTPConf *conf) {
    for (const Field &field : qelo::ftp::kFields)
        if (field.kind == FieldKind::kText && field.empty_default != nullptr && qelo::ftp::get_text(conf, field).empty())
            qelo::ftp::put_text(conf, field, field.empty_default);
}

// Stores one field; false when the platform did not store it.  A field
// without a key, and an empty text without a default, are left as stored.
bool write_field(const QELOFTPConf *conf, const Field &field, bool ports_usable) {
    char number[16] = {};
    char text[qelo::ftp::kLongestText + 1];
    const char *stored = number;
    switch (field.kind) {
    case FieldKind::kServiceMask:
        return true;
    case FieldKind::kText: {
        // The caller may fill a field to its last byte without a NUL.
        std::string_view value = qelo::ftp::get_text(conf, field);
        if (value.empty())
            return true;
        value.copy(text, value.size());
        text[value.size()] = '\0';
        stored = text;
        break;
    }
    case FieldKind::kYesSwitch:
    case FieldKind::kCheckSwitch:
        stored = qelo::switch_text(qelo::ftp::get_int(conf, field));
        break;
    case FieldKind::kNumber:
        std::snprintf(number, sizeof number, "%d", qelo::ftp::get_int(conf, field));
        break;
    case FieldKind::kPassivePort:
        std::snprintf(number, sizeof number, "%d", ports_usable ? qelo::ftp::get_int(conf, field) : 0);
        break;
    }
    // The platform refuses a text that would break the file's lines (a line
    // break), which ends the series like any other failed write.
    return TORVCINFOSetKeyValue(field.key, stored) != kWriteFailed;
}

int store_record(QELOFTPConf *conf) {
    if (conf->blUserChroot != 0 && !user_homes_enabled()) {
        qelo::set_error(TORV_ERR_OPERATION, kUnit, __LINE__);
        return -1;
    }
    qelo::SettingsLock lock;
    if (!lock.held())
        return -1;
    fill_text_defaults(conf);
    bool ports_usable = passive_ports_usable(conf);
    for (const Field &field : qelo::ftp::kFields)
        if (!write_field(conf, field, ports_usable))
            return -1;
    return 0;
}

int store_timeout(int timeout) {
    if (!qelo::ftp::timeout_in_range(timeout)) {
        syslog(LOG_ERR, "%s:%d FTP timeout setting %d is out of range", kUnit, __LINE__, timeout);
        return -1;
    }
    char value[256] = {};
    std::snprintf(value, sizeof value, "%d", timeout);
    return TORVCINFOSetKeyValue(qelo::ftp::kTimeoutKey, value) == kWriteFailed ? -1 : 0;
}

int store_switch(const char *key, int enable) { return TORVCINFOSetKeyValue(key, qelo::switch_text(enable)); }

// Only an exact -1 from the platform counts as a failed write here.
int store_switch_exact(const char *key, int enable) { return store_switch(key, enable) == kWriteFailed ? -1 : 0; }

}  // namespace

extern "C" {

QELOFTP_API int QELOFTPConfSet(QELOFTPConf *pFTPConf) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] { return store_record(pFTPConf); });
}

QELOFTP_API int QELOFTPTimeOutSet(int iTimeout) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] { return store_timeout(iTimeout); });
}

QELOFTP_API int QELOFTPFIPSEnabledSet(int blEnable) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] { return store_switch_exact(qelo::ftp::kFipsKey, blEnable); });
}

QELOFTP_API int QELOFTPASCIIEnabledSet(int blEnable) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] { return store_switch_exact(qelo::ftp::kAsciiKey, blEnable); });
}

QELOFTP_API int QELOFTPUmaskEnabledSet(int blEnable) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] { return store_switch_exact(qelo::ftp::kUmaskKey, blEnable); });
}

// This writer alone counts any negative result as a failed write.
QELOFTP_API int QELOFTPUseUTF8Set(int blEnable) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] { return store_switch(qelo::ftp::kUseUtf8Key, blEnable) < 0 ? -1 : 0; });
}

}  // extern "C"
