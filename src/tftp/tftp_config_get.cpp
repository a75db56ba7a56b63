// Reads the TFTP settings record back from the settings file, the service's
// enable state and the generated TFTP server file.
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform.h"
#include "qeloftp.h"
#include "tftp_server_file.h"

namespace {

using qelo::tftp::key_of;
using qelo::kTftpServerFile;
using qelo::tftp::Setting;

constexpr char kUnit[] = "tftp_config_get";
constexpr int32_t kDefaultTimeout = 3;

// One 4096-byte buffer serves every read; it is cleared before each one.
class ValueBuffer {
public:
    int get_key(const char *key) {
        clear();
        return TORVCFileGetKeyValue(qelo::kSettingsFile, key, text_, sizeof text_, 0);
    }
    int get_server_value(qelo::tftp::Key where) {
        clear();
        return TORVCFileGetSectionValue(kTftpServerFile, where.section, where.key, text_, sizeof text_);
    }
    const char *text() const { return text_; }
    std::string_view view() const { return qelo::field_text(text_); }
    bool is(const char *expected) const { return std::strcmp(text_, expected) == 0; }

private:
    void clear() { std::memset(text_, 0, sizeof text_); }
    char text_[4096];
};

void set_file_defaults(QELOTFTPConf *conf) {
    conf->blWritePermission = 0;
    conf->blAllowAllClients = 1;
    conf->iTimeout = kDefaultTimeout;
}

// "START-END", split at the first "-".  An empty value allows every client.
void set_client_range(QELOTFTPConf *conf, std::string_view range) {
    if (range.empty()) {
        conf->blAllowAllClients = 1;
        return;
    }
    conf->blAllowAllClients = 0;
    std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) {
        // The writer never stores a range without "-"; such a value is taken
        // as a range of one address, held by both ends.
        qelo::copy_to_field(conf->szClientRangeStart, range);
        qelo::copy_to_field(conf->szClientRangeEnd, range);
        return;
    }
    qelo::copy_to_field(conf->szClientRangeStart, range.substr(0, dash));
    qelo::copy_to_field(conf->szClientRangeEnd, range.substr(dash + 1));
}

enum class Access { kReadable, kNotReadable, kCouldNotLook };

// A file that is missing or not readable takes the defaults; a test that
// ran out of memory says neither, and the defaults would be a wrong answer.
Access server_file_access() {
    if (access(qelo::root_path(kTftpServerFile).c_str(), R_OK) == 0)
        return Access::kReadable;
    return errno == ENOMEM ? Access::kCouldNotLook : Access::kNotReadable;
}

// The reads whose results the reader does not test take the cleared buffer
// when the value is missing; one that ran out of memory has not looked, and
// its empty buffer would pass for a stored empty value.
bool ran_out_of_memory(int result) { return result < 0 && TORVCErrGet() == TORV_ERR_NO_MEMORY; }

int read_settings(QELOTFTPConf *conf) {
    std::memset(conf, 0, sizeof *conf);
    ValueBuffer value;

    if (value.get_key("pxebootloader") < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get pxebootloader of qeloinfo.conf. ", kUnit, __LINE__);
        return -1;
    }
    qelo::copy_to_field(conf->szPXEBootLoader, value.view());
    conf->blEnabled = TORVServiceIsEnabled("tftp");

    if (value.get_key("pxeenable") < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get pxeenable of qeloinfo.conf. ", kUnit, __LINE__);
        return -1;
    }
    conf->blPXEEnable = value.is("yes") ? 1 : 0;

    switch (server_file_access()) {
    case Access::kReadable:
        break;
    case Access::kNotReadable:
        set_file_defaults(conf);
        return 0;
    case Access::kCouldNotLook:
        qelo::set_error(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
        return -1;
    }

    // Otherwise the results of these reads are not tested: a value that is
    // missing leaves the cleared buffer, which reads as empty.
    if (ran_out_of_memory(value.get_server_value(key_of(Setting::kTftpRoot))))
        return -1;
    qelo::copy_to_field(conf->szTFTPRoot, value.view());
    if (ran_out_of_memory(value.get_server_value(key_of(Setting::kClientRange))))
        return -1;
    set_client_range(conf, value.view());

    if (value.get_server_value(key_of(Setting::kWrite)) < 0)
        return -1;
    conf->blWritePermission = value.is("Y") ? 1 : 0;

    if (ran_out_of_memory(value.get_server_value(key_of(Setting::kTransferLog))))
        return -1;
    conf->blXferLog = value.is("Y") ? 1 : 0;

    const int timeout_read = value.get_server_value(key_of(Setting::kTimeout));
    if (ran_out_of_memory(timeout_read))
        return -1;
    conf->iTimeout = timeout_read == 0 ? qelo::to_int32(value.text()) : kDefaultTimeout;
    return 0;
}

}  // namespace

extern "C" QELOFTP_API int QELOTFTPConfGet(QELOTFTPConf *pTFTPConf) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] {
        if (!qelo::check_arg(pTFTPConf != nullptr, kUnit, __LINE__, "((void *)0) != pTFTPConf"))
            return -1;
        return read_settings(pTFTPConf);
    });
}
