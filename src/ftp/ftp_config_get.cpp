// Reads the FTP settings record from the settings file and the FTP services'
// enable flags, and reads the single FTP options one key at a time.
#include <cstring>

#include "ftp_settings.h"
#include "platform.h"
#include "qeloftp.h"

namespace {

using qelo::kSettingsFile;
using qelo::ftp::Field;
using qelo::ftp::FieldKind;

constexpr char kUnit[] = "ftp_config_get";
constexpr int kReadFailed = -1;

// Reads `key` into `buffer`, cleared first, offering all of it.
int read_key(const char *key, char *buffer, int size) {
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    return TORVCFileGetKeyValue(kSettingsFile, key, buffer, size, 0);
}

int check_yes(const char *key) { return TORVCFileCheckKeyValue(kSettingsFile, key, "yes", 0); }

int service_mask(bool ftpd_enabled, bool ftpd_ssl_enabled) {
    return (ftpd_enabled ? 1 : 0) | (ftpd_ssl_enabled ? 2 : 0);
}

// A text field is read straight into the record, which was cleared before.
bool read_text_field(QELOFTPConf *conf, const Field &field) {
    char *text = qelo::ftp::field_bytes(conf, field);
    if (TORVCFileGetKeyValue(kSettingsFile, field.key, text, static_cast<int>(field.size), 0) == kReadFailed)
        return false;
    if (text[0] == '\0' && field.empty_default != nullptr)
        qelo::ftp::put_text(conf, field, field.empty_default);
    return true;
}

// Fills one field of the record; false when its key could not be read.
bool read_field(QELOFTPConf *conf, const Field &field, int mask) {
    switch (field.kind) {
    case FieldKind::kText:
        return read_text_field(conf, field);
    case FieldKind::kServiceMask:
        qelo::ftp::set_int(conf, field, mask);
        return true;
    case FieldKind::kCheckSwitch:
        qelo::ftp::set_int(conf, field, check_yes(field.key) != 0 ? 1 : 0);
        return true;
    case FieldKind::kYesSwitch:
    case FieldKind::kNumber:
    case FieldKind::kPassivePort:
        break;
    }
    char value[256];
    if (read_key(field.key, value, sizeof value) == kReadFailed)
        return false;
    int32_t converted = field.kind == FieldKind::kYesSwitch ? (qelo::is_yes(value) ? 1 : 0) : qelo::to_int32(value);
    qelo::ftp::set_int(conf, field, converted);
    return true;
}

int read_record(QELOFTPConf *conf) {
    const bool ftpd_enabled = TORVServiceIsEnabled("ftpd") != 0;
    const bool ftpd_ssl_enabled = TORVServiceIsEnabled("ftpd-ssl") != 0;
    const int mask = service_mask(ftpd_enabled, ftpd_ssl_enabled);
    std::memset(static_cast<void *>(conf), 0, sizeof *conf);
    for (const Field &field : qelo::ftp::kFields)
        if (!read_field(conf, field, mask))
            return -1;
    return 0;
}

int read_timeout() {
    char value[16];
    if (read_key(qelo::ftp::kTimeoutKey, value, sizeof value) <= 0)
        return qelo::ftp::kDefaultTimeout;
    int32_t timeout = qelo::to_int32(value);
    if (qelo::ftp::timeout_in_range(timeout))
        return timeout;
    syslog(LOG_ERR, "%s:%d FTP timeout setting %d is out of range, set it to default value to run ftpd.", kUnit,
           __LINE__, timeout);
    return qelo::ftp::kDefaultTimeout;
}

// Unlike its three siblings, this reader compares the text itself, so that
// a stored "YES" counts, and it tells a failed read apart with -1.
int read_fips() {
    char value[256];
    if (read_key(qelo::ftp::kFipsKey, value, sizeof value) == kReadFailed)
        return -1;
    return qelo::is_yes(value) ? 1 : 0;
}

}  // namespace

extern "C" {

QELOFTP_API int QELOFTPConfGet(QELOFTPConf *pFTPConf) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] { return read_record(pFTPConf); });
}

QELOFTP_API int QELOFTPTimeOutGet(void) noexcept { return qelo::c_boundary(kUnit, -1, read_timeout); }

QELOFTP_API int QELOFTPFIPSEnabledGet(void) noexcept { return qelo::c_boundary(kUnit, -1, read_fips); }

QELOFTP_API int QELOFTPASCIIEnabledGet(void) noexcept {
    return qelo::c_boundary(kUnit, -1, [] { return check_yes(qelo::ftp::kAsciiKey); });
}

QELOFTP_API int QELOFTPUmaskEnabledGet(void) noexcept {
    return qelo::c_boundary(kUnit, -1, [] { return check_yes(qelo::ftp::kUmaskKey); });
}

QELOFTP_API int QELOFTPUseUTF8Get(void) noexcept {
    return qelo::c_boundary(kUnit, -1, [] { return check_yes(qelo::ftp::kUseUtf8Key); });
}

}  // extern "C"
