// Reloading the SFTP side of the SSH daemon and asking whether SFTP is up.
#include <cstring>

#include "platform.h"
#include "qeloftp.h"

namespace {

constexpr char kUnit[] = "sftp_service";
constexpr char kDaemonProcess[] = "sshd";

// Run directly by the platform, without a shell: the arguments are fixed.
int reload_sftp() {
    if (TORVCExec(qelo::kSshdControlTool, "--hup", "sftpd", nullptr, nullptr) < 0) {
        qelo::log_platform_error("%s:%d Failed hup SFTP. [0x%04X %s:%d]", kUnit, __LINE__);
        return -1;
    }
    return 0;
}

int sftp_is_up() {
    QELOSFTPConfig config;
    std::memset(&config, 0, sizeof config);
    config.pszAnonymousRoot = nullptr;
    if (QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config) < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to get SFTP original config.", kUnit, __LINE__);
        return 0;
    }
    int alive = config.blEnabled != 0 && TORVCIsProcAlive(kDaemonProcess) != 0 ? 1 : 0;
    QELOSFTPConfigFree(&config);
    return alive;
}

}  // namespace

extern "C" QELOFTP_API int TORVSFTPHup(void) noexcept { return qelo::c_boundary(kUnit, -1, reload_sftp); }

// A call that could not look answers 0, as when the settings cannot be read.
extern "C" QELOFTP_API int QELOSFTPIsAlive(void) noexcept { return qelo::c_boundary(kUnit, 0, sftp_is_up); }
