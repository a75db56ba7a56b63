// Stores the TFTP settings record: three keys of the settings file, the run
// key of the "tftp" service, and the TFTP server file, generated whole.
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "platform.h"
#include "qeloftp.h"
#include "tftp_server_file.h"

namespace {

using qelo::kTftpServerFile;
using qelo::tftp::LineKind;
using qelo::tftp::Setting;

constexpr char kUnit[] = "tftp_config_set";
constexpr int kRunKeyEnabled = 1;
constexpr int kRunKeyDisabled = 2;
constexpr mode_t kNewFileMode = 0644;

const char *ini_switch(int32_t value) { return value != 0 ? "Y" : "N"; }

// Appends the value of a setting line as the record gives it.  The texts
// are written as they stand in the record.
void append_value(std::string &content, const qelo::tftp::Line &line, const QELOTFTPConf &conf) {
    switch (line.setting) {
    case Setting::kFixed:
        content.append(line.fixed);
        return;
    case Setting::kTftpRoot:
        content.append(qelo::field_text(conf.szTFTPRoot));
        return;
    case Setting::kClientRange:
        content.append(qelo::field_text(conf.szClientRangeStart)).append("-");
        content.append(qelo::field_text(conf.szClientRangeEnd));
        return;
    case Setting::kOverwrite:
    case Setting::kWrite:
        content.append(ini_switch(conf.blWritePermission));
        return;
    case Setting::kTransferLog:
        content.append(ini_switch(conf.blXferLog));
        return;
    case Setting::kTimeout:
        content.append(std::to_string(conf.iTimeout));
        return;
    }
}

// With every client allowed, the client range line is left out.
bool is_written(const qelo::tftp::Line &line, const QELOTFTPConf &conf) {
    return line.kind != LineKind::kSetting || line.setting != Setting::kClientRange || conf.blAllowAllClients == 0;
}

// The TFTP server file, line by line; every line ends with a single line
// feed.
std::string server_file_content(const QELOTFTPConf &conf) {
    std::string content;
    for (const qelo::tftp::Line &line : qelo::tftp::kLines) {
        if (!is_written(line, conf))
            continue;
        switch (line.kind) {
        case LineKind::kSectionHead:
            content.append("[").append(line.section).append("]");
            break;
        case LineKind::kWord:
            content.append(line.key);
            break;
        case LineKind::kSetting:
            content.append(line.key).append("=");
            append_value(content, line, conf);
            break;
        case LineKind::kBlank:
            break;
        }
        content.push_back('\n');
    }
    return content;
}

// A line break in one of these texts would plant sections and keys of its
// own in the server file; such a record is refused before anything changes.
bool texts_are_single_lines(const QELOTFTPConf &conf) {
    return qelo::check_arg(!qelo::holds_line_break(qelo::field_text(conf.szTFTPRoot)), kUnit, __LINE__,
                           "no line break in szTFTPRoot") &&
           qelo::check_arg(!qelo::holds_line_break(qelo::field_text(conf.szPXEBootLoader)), kUnit, __LINE__,
                           "no line break in szPXEBootLoader") &&
           qelo::check_arg(!qelo::holds_line_break(qelo::field_text(conf.szClientRangeStart)), kUnit, __LINE__,
                           "no line break in szClientRangeStart") &&
           qelo::check_arg(!qelo::holds_line_break(qelo::field_text(conf.szClientRangeEnd)), kUnit, __LINE__,
                           "no line break in szClientRangeEnd");
}

bool store_settings(const QELOTFTPConf &conf) {
    char boot_loader[4096] = {};
    qelo::copy_to_field(boot_loader, qelo::field_text(conf.szPXEBootLoader));
    if (TORVCINFOSetKeyValue("pxebootloader", boot_loader) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set pxebootloader of qeloinfo.conf. ", kUnit, __LINE__);
        return false;
    }
    if (TORVServicecfgRunKeySet("tftp", conf.blEnabled != 0 ? kRunKeyEnabled : kRunKeyDisabled) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set enable in service config.", kUnit, __LINE__);
        return false;
    }
    if (TORVCINFOSetKeyValue("tftpxferlog", qelo::switch_text(conf.blXferLog)) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set tftpxferlog of qeloinfo.conf. ", kUnit, __LINE__);
        return false;
    }
    if (TORVCINFOSetKeyValue("pxeenable", qelo::switch_text(conf.blPXEEnable)) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set pxeenable of qeloinfo.conf. ", kUnit, __LINE__);
        return false;
    }
    return true;
}

// Replaced through a temporary file and a rename, so that a failed write
// leaves the previous file whole.  Like every failure of this writer it is
// logged and leaves the platform error state as it stands, except running
// out of memory, which is recorded as everywhere else in the writer (its
// C boundary), so that the failure carries a code.
bool write_server_file(const QELOTFTPConf &conf) {
    int code = 0;
    if (qelo::write_file_atomically(qelo::root_path(kTftpServerFile), server_file_content(conf), kNewFileMode,
                                    &code) == 0)
        return true;
    if (code == TORV_ERR_OPEN)
        syslog(LOG_ERR, "%s:%d open %s fail", kUnit, __LINE__, kTftpServerFile);
    else
        syslog(LOG_ERR, "%s:%d write %s fail", kUnit, __LINE__, kTftpServerFile);
    if (code == TORV_ERR_NO_MEMORY)
        qelo::set_error(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
    return false;
}

int store(const QELOTFTPConf &conf) {
    if (!texts_are_single_lines(conf))
        return -1;
    qelo::SettingsLock lock;
    if (!lock.held())
        return -1;
    // The server file is generated under the lock too, so no later holder
    // of the lock sees it half written.
    return store_settings(conf) && write_server_file(conf) ? 0 : -1;
}

}  // namespace

extern "C" QELOFTP_API int QELOTFTPConfSet(const QELOTFTPConf *pTFTPConf) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] {
        if (!qelo::check_arg(pTFTPConf != nullptr, kUnit, __LINE__, "((void *)0) != pTFTPConf"))
            return -1;
        return store(*pTFTPConf);
    });
}
