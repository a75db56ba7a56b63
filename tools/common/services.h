// Starting, stopping and probing the appliance's services.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "outcome.h"

namespace qeloctl {

enum class ServiceAction { Start, Stop, Restart, Status };

// "start", "stop", "restart" or "status": the action as JSON and messages
// name it.
std::string_view service_action_name(ServiceAction action);

// Sets QELOFTPCTL in the environment, when it is not set already, to the
// qeloftpctl program beside the running executable: the launchers of the
// FTP and SFTP servers and the SSH daemon's control tool run it to write
// their servers' configurations.  A program that serves from several
// threads calls it before any thread runs: changing the environment while
// another thread reads it (every platform call reads QELO_ROOT) is not safe.
void offer_qeloftpctl();

// Runs `action` on the service `service`: "tftp" through the library's
// TFTP service calls, every other name the platform accepts ("ftpd", ...)
// through the platform's service calls.
//
// A start or restart succeeds only when the service is still running for a
// short while after it was started; otherwise the outcome is kFailed with
// the error "SERVICE did not come up: LINE", LINE being the last line the
// service wrote to its log (/var/log/qelo/SERVICE.log).  The ftpd service
// is up only once its server answers a greeting on the stored FTP port:
// until then the call waits, telling `progress` (when set) every few
// seconds what it waits for (the launcher writing the configuration, then
// the server), and fails as above when the service ends first, or with
// "ftpd did not answer on port PORT: LINE" when the server runs a minute
// without a greeting.  Before a start,
// QELOFTPCTL is set in the environment, when it is not set already, to the
// qeloftpctl program beside the running executable: the FTP server's
// launcher runs it to write the server's configuration.
//
// JSON: {"service":"tftp","action":"start","running":true}; for Status
// {"service":"tftp","enabled":true,"running":false}.  Text: "tftp: started"
// (stopped, restarted), or for Status the lines "service: tftp",
// "enabled: yes" and "running: no".  A service whose state the platform
// cannot read (its pid file, its service file) is a failure, never "not
// running".
using Progress = std::function<void(const std::string &line)>;
Outcome service_control(std::string_view service, ServiceAction action, const Progress &progress = {});

}  // namespace qeloctl
