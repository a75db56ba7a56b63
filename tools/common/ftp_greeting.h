// Whether the FTP server behind the ftpd service is up as a client sees it:
// its port answers a greeting.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qeloctl {

// The first line the server at 127.0.0.1:`port` sends, when it starts
// with "220" (the greeting) within `timeout_ms`; false otherwise (nothing
// listens, or something else answers).
bool greets(int port, int timeout_ms);

enum class StartWait {
    kGreeted,       // the port answered a greeting while the service ran
    kStopped,       // the service ended before it did
    kUnknown,       // the platform could not tell whether the service runs
    kNoGreeting,    // no greeting within the grace period of the server program, or the
                    // launcher ran for far longer than any configuration takes
};

// Waits, after the ftpd service was started, until the service's process
// listens on 127.0.0.1:`port` and the port answers a greeting, or the
// process ends.  While the launcher writes the server's configuration (a
// root of many accounts takes a while) it waits as long as the launcher
// runs, within a limit only a launcher that hangs meets; once the port is
// the service's, a minute for the greeting.  `progress`, when set, is told
// what is awaited every two seconds.
StartWait wait_for_ftp_greeting(std::string_view service, int port,
                                const std::function<void(const std::string &)> &progress);

}  // namespace qeloctl
