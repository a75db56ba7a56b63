// The SFTP settings record: the settings SFTP shares with the FTP server,
// the SFTP enable state and the SFTP port, read anew at every call.
#include <cstring>

#include "platform.h"
#include "qeloftp.h"

namespace {

constexpr char kUnit[] = "sftp_config_get";
constexpr char kPortKey[] = "sftpPort";
constexpr int kPortBufferSize = 16;
constexpr int32_t kDefaultPort = 22;

// The port stored under "sftpPort", or 22 when it is not a number in 1..65535.
int32_t port_from_text(const char *text) {
    int32_t port = qelo::to_int32(text);
    return port >= 1 && port <= 65535 ? port : kDefaultPort;
}

int32_t as_flag(int32_t value) { return value != 0 ? 1 : 0; }

// Fills the record from the FTP settings, the port key and the service
// state.  The record is written only once both reads have succeeded.
int read_settings(QELOSFTPConfig *config) {
    QELOFTPConf ftp;
    std::memset(&ftp, 0, sizeof ftp);
    if (QELOFTPConfGet(&ftp) < 0) {
        qelo::log_platform_error("%s:%d Failed to get ftp config. [0x%04X %s:%d]", kUnit, __LINE__);
        return -1;
    }

    char port_text[kPortBufferSize] = {};
    if (TORVCFileGetKeyValue(qelo::kSettingsFile, kPortKey, port_text, sizeof port_text, 0) < 0) {
        qelo::log_platform_error("%s:%d Failed to get sftpPort of qeloinfo.conf. [0x%04X %s:%d]", kUnit,
                                 __LINE__);
        return -1;
    }

    config->iPort = port_from_text(port_text);
    config->blEnabled = TORVServiceIsEnabled("sftp");
    config->blUserChroot = as_flag(ftp.blUserChroot);
    config->blAnonymousLogin = as_flag(ftp.blAnonymousLogin);
    config->blAnonymousChroot = as_flag(ftp.blAnonymousChroot);
    config->blXferLog = as_flag(ftp.blXferLog);

    // The FTP reader terminates the field; the last byte is forced to NUL so
    // the copy can never run past the field whatever the reader left there.
    ftp.szAnonymousRoot[sizeof ftp.szAnonymousRoot - 1] = '\0';
    if (ftp.szAnonymousRoot[0] == '\0')
        return 0;
    // A record without the root that the FTP settings name would read as
    // "no anonymous root": a copy that cannot be made fails the read.
    config->pszAnonymousRoot = strdup(ftp.szAnonymousRoot);
    if (config->pszAnonymousRoot == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to copy the anonymous root.", kUnit, __LINE__);
        qelo::set_error(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
        return -1;
    }
    return 0;
}

int get_config(uint32_t flags, QELOSFTPConfig *config) {
    if (config == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", kUnit, __LINE__);
        return -1;
    }
    if ((flags & QELOSFTP_CONFIG_READ) == 0)
        return 0;
    if (read_settings(config) < 0) {
        QELOSFTPConfigFree(config);
        return -1;
    }
    return 0;
}

// Leaves the record cleared, so that a second release is harmless.
void release_config(QELOSFTPConfig *config) {
    if (config == nullptr)
        return;
    std::free(config->pszAnonymousRoot);
    std::memset(config, 0, sizeof *config);
    config->pszAnonymousRoot = nullptr;
}

}  // namespace

extern "C" QELOFTP_API int QELOSFTPConfigGet(uint32_t ulFlags, QELOSFTPConfig *pSFTPConfig) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] { return get_config(ulFlags, pSFTPConfig); });
}

extern "C" QELOFTP_API void QELOSFTPConfigFree(QELOSFTPConfig *pSFTPConfig) noexcept {
    // The release has no result; the boundary's is left unused.
    qelo::c_boundary(kUnit, 0, [&] {
        release_config(pSFTPConfig);
        return 0;
    });
}
