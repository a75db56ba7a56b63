// qeloftpctl sftp: show the SFTP settings, reload the SSH daemon's SFTP
// side, tell whether SFTP is up.
#include "cli.h"
#include "qeloftp.h"

namespace qeloctl {
namespace {

constexpr char kHelp[] =
    "Usage: qeloftpctl sftp VERB [--json]\n"
    "\n"
    "  show     print the SFTP settings\n"
    "  hup      make the SSH daemon reload its SFTP side\n"
    "  status   tell whether SFTP is enabled and the SSH daemon runs\n";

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

int show(Cli &cli, Args) {
    SftpSettings settings;
    if (!settings.read())
        return cli.library_failure("QELOSFTPConfigGet");
    const QELOSFTPConfig &config = settings.get();
    cli.print(Record()
                  .boolean("enabled", config.blEnabled != 0)
                  .boolean("user_chroot", config.blUserChroot != 0)
                  .boolean("anonymous_login", config.blAnonymousLogin != 0)
                  .boolean("anonymous_chroot", config.blAnonymousChroot != 0)
                  .boolean("xfer_log", config.blXferLog != 0)
                  .number("port", config.iPort)
                  .text("anonymous_root", config.pszAnonymousRoot != nullptr ? config.pszAnonymousRoot : ""));
    return kOk;
}

int hup(Cli &cli, Args) {
    if (TORVSFTPHup() < 0)
        return cli.library_failure("TORVSFTPHup");
    cli.print(Record().text("service", "sftp").text("action", "reloaded"));
    return kOk;
}

int status(Cli &cli, Args) {
    cli.print(Record().text("service", "sftp").boolean("running", QELOSFTPIsAlive() == 1));
    return kOk;
}

constexpr Verb kVerbs[] = {
    {"show", show, {}, false},
    {"hup", hup, {}, false},
    {"status", status, {}, false},
};

}  // namespace

// The group takes exactly one word, so extra words are refused whatever
// the verb.
const Group kSftpGroup{kHelp, kVerbs, "sftp needs a verb", false, true, "sftp takes one verb and no arguments"};

}  // namespace qeloctl
