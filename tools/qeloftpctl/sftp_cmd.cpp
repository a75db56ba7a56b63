// qeloftpctl sftp: show the SFTP settings, reload the SSH daemon's SFTP
// side, tell whether SFTP is up.
#include <string>
#include <vector>

#include "cli.h"
#include "group_words.h"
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

int show(Cli &cli) {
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

int hup(Cli &cli) {
    if (TORVSFTPHup() < 0)
        return cli.library_failure("TORVSFTPHup");
    cli.print(Record().text("service", "sftp").text("action", "reloaded"));
    return kOk;
}

int status(Cli &cli) {
    cli.print(Record().text("service", "sftp").boolean("running", QELOSFTPIsAlive() == 1));
    return kOk;
}

}  // namespace

int sftp_group(Cli &cli, Args args) {
    auto parsed = group_words(cli, args);
    if (!parsed)
        return cli.help(kHelp);
    const std::vector<std::string_view> &words = *parsed;
    if (words.size() != 1)
        return cli.usage_error(words.empty() ? "sftp needs a verb" : "sftp takes one verb and no arguments");
    std::string_view verb = words.front();
    if (verb == "show")
        return show(cli);
    if (verb == "hup")
        return hup(cli);
    if (verb == "status")
        return status(cli);
    return cli.usage_error("unknown sftp verb '" + std::string(verb) + "'");
}

}  // namespace qeloctl
