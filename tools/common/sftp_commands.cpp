// The sftp commands: the SFTP settings, reloading the SSH daemon's SFTP
// side, whether SFTP is up.
#include "command_support.h"
#include "commands.h"
#include "qeloftp.h"

namespace qeloctl {
namespace {

// A settings record read by the library, released on every path.
class SftpSettings {
public:
    SftpSettings() = default;
    SftpSettings(const SftpSettings &) = delete;
    SftpSettings &operator=(const SftpSettings &) = delete;
    ~SftpSettings() { QELOSFTPConfigFree(&config_); }

    bool read() { return QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config_) == 0; }
    const QELOSFTPConfig &get() const { return config_; }

private:
    QELOSFTPConfig config_{};
};

}  // namespace

Outcome sftp_show() {
    SftpSettings settings;
    if (!settings.read())
        return library_failed("QELOSFTPConfigGet");
    const QELOSFTPConfig &config = settings.get();
    return succeeded({
        {"enabled", config.blEnabled != 0},
        {"user_chroot", config.blUserChroot != 0},
        {"anonymous_login", config.blAnonymousLogin != 0},
        {"anonymous_chroot", config.blAnonymousChroot != 0},
        {"xfer_log", config.blXferLog != 0},
        {"port", config.iPort},
        {"anonymous_root", config.pszAnonymousRoot != nullptr ? config.pszAnonymousRoot : ""},
    });
}

Outcome sftp_hup() {
    if (TORVSFTPHup() < 0)
        return library_failed("TORVSFTPHup");
    return succeeded({{"service", "sftp"}, {"action", "reloaded"}});
}

// The library's probe answers 0 also when it cannot read the settings, so
// they are read here first: a read that fails is a failure, never "not
// running".
Outcome sftp_status() {
    SftpSettings settings;
    if (!settings.read())
        return library_failed("QELOSFTPConfigGet");
    return succeeded({{"service", "sftp"}, {"running", QELOSFTPIsAlive() == 1}});
}

}  // namespace qeloctl
