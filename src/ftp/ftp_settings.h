// The FTP settings as the reader unit (ftp_config_get) and the writer unit
// (ftp_config_set) share them: the fields of QELOFTPConf with the key each
// maps to in the settings file and how its value is stored, and the keys
// and limits of the single options.  Internal to libqeloftp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "qeloftp.h"

namespace qelo::ftp {

enum class FieldKind {
    kText,         // NUL-terminated text kept in the record's own array
    kYesSwitch,    // "yes"/"no"; read back with the yes test
    kCheckSwitch,  // "yes"/"no"; read back through the platform's check call
    kNumber,       // decimal number
    kPassivePort,  // decimal number, written together with its partner port
    kServiceMask,  // no key: the enable flags of the two FTP services
};

// One row per field of the record, in the order in which the reader reads
// and the writer writes them (the anonymous root follows the anonymous
// chroot switch there, unlike in the record).
struct Field {
    const char *key;  // null for the service mask
    FieldKind kind;
    std::size_t offset;
    std::size_t size;
    // Text fields: what an empty text stands for.  A text without one is
    // left out of the writer's series when empty.
    const char *empty_default = nullptr;
};

#define QELO_FTP_FIELD(key, kind, member, ...) \
    Field { key, FieldKind::kind, offsetof(QELOFTPConf, member), sizeof(QELOFTPConf::member) __VA_OPT__(,) __VA_ARGS__ }

inline constexpr std::array kFields = {
    QELO_FTP_FIELD("ftpport", kText, szPort, "21"),
    QELO_FTP_FIELD("ftp_trans_ext_ip", kYesSwitch, blTransExtIP),
    QELO_FTP_FIELD("ftpflowcontrol", kYesSwitch, blFlowControl),
    QELO_FTP_FIELD("ftpmaxuploadrate", kNumber, iMaxUploadRate),
    QELO_FTP_FIELD("ftpmaxdownloadrate", kNumber, iMaxDownloadRate),
    QELO_FTP_FIELD("ftpanonymouslogin", kYesSwitch, blAnonymousLogin),
    QELO_FTP_FIELD("ftpanonymouschroot", kYesSwitch, blAnonymousChroot),
    QELO_FTP_FIELD("ftpanonymousroot", kText, szAnonymousRoot),
    QELO_FTP_FIELD("ftplowport", kPassivePort, iLowPort),
    QELO_FTP_FIELD("ftphighport", kPassivePort, iHighPort),
    QELO_FTP_FIELD(nullptr, kServiceMask, iServiceMask),
    QELO_FTP_FIELD("ftpsupportutf8", kCheckSwitch, blSupportUTF8),
    QELO_FTP_FIELD("ftpmaxconnperip", kNumber, iMaxConnPerIP),
    QELO_FTP_FIELD("ftpxferlog", kYesSwitch, blXferLog),
    QELO_FTP_FIELD("ftp_enable_fxp", kCheckSwitch, blEnableFXP),
    QELO_FTP_FIELD("ftpUserChroot", kYesSwitch, blUserChroot),
};

#undef QELO_FTP_FIELD

static_assert(kFields.size() == 16, "every field of the record has a row");

// Byte access to the packed record: its int32 members are not aligned, so
// they are copied, never addressed.
inline char *field_bytes(QELOFTPConf *conf, const Field &field) {
    return reinterpret_cast<char *>(conf) + field.offset;
}
inline const char *field_bytes(const QELOFTPConf *conf, const Field &field) {
    return reinterpret_cast<const char *>(conf) + field.offset;
}

inline int32_t get_int(const QELOFTPConf *conf, const Field &field) {
    int32_t value;
    std::memcpy(&value, field_bytes(conf, field), sizeof value);
    return value;
}
inline void set_int(QELOFTPConf *conf, const Field &field, int32_t value) {
    std::memcpy(field_bytes(conf, field), &value, sizeof value);
}

// Copies `text` into a text field, cut to fit and NUL-terminated.
inline void put_text(QELOFTPConf *conf, const Field &field, std::string_view text) {
    std::size_t length = text.size() < field.size - 1 ? text.size() : field.size - 1;
    char *bytes = field_bytes(conf, field);
    std::memcpy(bytes, text.data(), length);
    bytes[length] = '\0';
}

// A text field's text, never past the field's end.
inline std::string_view get_text(const QELOFTPConf *conf, const Field &field) {
    const char *bytes = field_bytes(conf, field);
    return std::string_view(bytes, strnlen(bytes, field.size));
}

// The longest text field, for a NUL-terminated copy of any of them.
inline constexpr std::size_t kLongestText = [] {
    std::size_t longest = 0;
    for (const Field &field : kFields)
        if (field.kind == FieldKind::kText && field.size > longest)
            longest = field.size;
    return longest;
}();

// ------------------------------------------------------------ single options

inline constexpr char kTimeoutKey[] = "ftptimeout";
inline constexpr char kFipsKey[] = "ftp_enable_fips";
inline constexpr char kAsciiKey[] = "ftp_enable_ascii_mode";
inline constexpr char kUmaskKey[] = "ftp_enable_umask";
inline constexpr char kUseUtf8Key[] = "ftp_use_utf8";

inline constexpr int kMinTimeout = 1;
inline constexpr int kMaxTimeout = 7200;
inline constexpr int kDefaultTimeout = 300;

inline bool timeout_in_range(int32_t timeout) { return timeout >= kMinTimeout && timeout <= kMaxTimeout; }

}  // namespace qelo::ftp
