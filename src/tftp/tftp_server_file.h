// The TFTP server file as the writer unit (tftp_config_set) generates it and
// the reader unit (tftp_config_get) reads it back: its lines in order, each
// with the section it stands in and, for a setting, its key.  The sections
// and the keys "username", "read", "overwrite", "write" and "timeout" are
// the TFTP server's; "qelo_tftproot", "qelo_allowclientrange" and "qelolog"
// are the appliance's own.  Internal to libqeloftp.
#pragma once

#include <array>

namespace qelo::tftp {

enum class LineKind {
    kSectionHead,  // "[SECTION]"
    kWord,         // a single word, the key text: the logging section's "All"
    kSetting,      // "KEY=VALUE"
    kBlank,        // the empty line that ends every section
};

// What a setting line holds.
enum class Setting {
    kFixed,        // the value written in its row, whatever the record holds
    kTftpRoot,     // szTFTPRoot
    kClientRange,  // "START-END"; the line is written only when not all clients are allowed
    kOverwrite,    // blWritePermission as "Y" or "N"
    kWrite,        // blWritePermission as "Y" or "N"; the one the reader reads back
    kTransferLog,  // blXferLog as "Y" or "N"
    kTimeout,      // iTimeout in signed decimal
};

struct Line {
    LineKind kind;
    const char *section;  // the section that the line opens, stands in or ends
    const char *key = nullptr;
    Setting setting = Setting::kFixed;
    const char *fixed = nullptr;  // the value of a fixed setting
};

inline constexpr std::array<Line, 19> kLines = {{
    {LineKind::kSectionHead, "LISTEN-ON"},
    {LineKind::kBlank, "LISTEN-ON"},
    {LineKind::kSectionHead, "HOME"},
    {LineKind::kSetting, "HOME", "qelo_tftproot", Setting::kTftpRoot},
    {LineKind::kBlank, "HOME"},
    {LineKind::kSectionHead, "LOGGING"},
    {LineKind::kWord, "LOGGING", "All"},
    {LineKind::kBlank, "LOGGING"},
    {LineKind::kSectionHead, "ALLOWED-CLIENTS"},
    {LineKind::kSetting, "ALLOWED-CLIENTS", "qelo_allowclientrange", Setting::kClientRange},
    {LineKind::kBlank, "ALLOWED-CLIENTS"},
    {LineKind::kSectionHead, "TFTP-OPTIONS"},
    {LineKind::kSetting, "TFTP-OPTIONS", "username", Setting::kFixed, "root"},
    {LineKind::kSetting, "TFTP-OPTIONS", "read", Setting::kFixed, "Y"},
    {LineKind::kSetting, "TFTP-OPTIONS", "overwrite", Setting::kOverwrite},
    {LineKind::kSetting, "TFTP-OPTIONS", "write", Setting::kWrite},
    {LineKind::kSetting, "TFTP-OPTIONS", "qelolog", Setting::kTransferLog},
    {LineKind::kSetting, "TFTP-OPTIONS", "timeout", Setting::kTimeout},
    {LineKind::kBlank, "TFTP-OPTIONS"},
}};

// Where the file holds a setting that the reader reads back.
struct Key {
    const char *section;
    const char *key;
};

// Evaluated at compile time only: a setting without a line of its own does
// not compile.
consteval Key key_of(Setting setting) {
    const Line *found = nullptr;
    for (const Line &line : kLines) {
        if (line.kind != LineKind::kSetting || line.setting != setting)
            continue;
        if (setting == Setting::kFixed || found != nullptr)
            throw "a setting read back needs a line of its own";
        found = &line;
    }
    if (found == nullptr)
        throw "no line holds this setting";
    return {found->section, found->key};
}

}  // namespace qelo::tftp
