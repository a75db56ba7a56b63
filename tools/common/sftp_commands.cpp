// The sftp commands: the SFTP settings, reloading the SSH daemon's SFTP
// side, whether SFTP is up.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "command_support.h"
#include "commands.h"
#include "out_of_memory.h"
#include "qeloftp.h"
#include "services.h"
#include "sftp_server_config.h"
#include "unique_fd.h"

namespace qeloctl {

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

namespace {

// What the SSH daemon's control tool says a reload came to: the first line
// of the result file it writes ("reloaded", "not running", "configuration
// refused: REASON"); "" when it wrote none.
std::string hup_result()
{
    // Read without the streams, which turn a failure (out of memory too)
    // into an empty line, and an empty line reads as "reported nothing".
    const std::string path = sftp_hup_result_path();
    const qelo::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return {};
        throw std::system_error(errno, std::generic_category(), "cannot read " + path);
    }
    char buffer[4096];
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0)
        throw std::system_error(errno, std::generic_category(), "cannot read " + path);
    const std::string_view text(buffer, static_cast<std::size_t>(got));
    return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

Outcome sftp_hup() {
    // A result left by an earlier reload must not stand for this one.
    ::unlink(sftp_hup_result_path().c_str());
    offer_qeloftpctl();
    if (TORVSFTPHup() < 0)
        return library_failed("TORVSFTPHup");
    note_stored("the SSH daemon is told to reload");
    std::string result = hup_result();
    if (result.starts_with(kRefusedPrefix))
        return failed_with(result);
    if (result.empty())
        result = "asked (the control tool reported nothing)";
    Outcome outcome = succeeded({{"service", "sftp"}, {"result", result}});
    outcome.text = "sftp: " + result + "\n";
    return outcome;
}

// The library's probe answers 0 also when it cannot read the settings, so
// they are read here first: a read that fails is a failure, never "not
// running".
Outcome sftp_status() {
    SftpSettings settings;
    if (!settings.read())
        return library_failed("QELOSFTPConfigGet");
    Json status = {{"service", "sftp"}, {"enabled", settings.get().blEnabled != 0},
                   {"running", QELOSFTPIsAlive() == 1}};
    if (settings.get().blAnonymousLogin) {
        status["anonymous_login"] = true;
        status["note"] = "anonymous login applies to FTP only: SFTP has no anonymous login";
    }
    return succeeded(std::move(status));
}

}  // namespace qeloctl
