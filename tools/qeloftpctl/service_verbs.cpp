// The verbs that control a service: start, stop, restart, status.
#include <array>
#include <cstdio>
#include <string>

#include "command_line.h"
#include "services.h"

namespace qeloctl {
namespace {

// Adds the service-control verbs to a command group from one table, so groups that control a
// service share wording and behaviour. For each row, register_service_verbs builds the help text
// and a handler that passes the row's action to service_control and shows the result. A caller
// that passes false for with_status gets the table without its status row.
struct ServiceVerb {
    std::string_view name;
    ServiceAction action;
    std::string_view what;
};

constexpr std::array<ServiceVerb, 4> kServiceVerbs{{
    {"start", ServiceAction::Start, "Starts the service and waits until it stays up; fails when it does not."},
    {"stop", ServiceAction::Stop, "Stops the service."},
    {"restart", ServiceAction::Restart, "Restarts the service; fails when it does not stay up."},
    {"status", ServiceAction::Status, "Tells whether the service is enabled and runs."},
}};

}  // namespace

void register_service_verbs(Group &group, std::string_view group_name, std::string_view service, bool with_status) {
    for (const ServiceVerb &verb : kServiceVerbs) {
        if (verb.action == ServiceAction::Status && !with_status)
            continue;
        const std::string help = "Usage: qeloftpctl " + std::string(group_name) + " " + std::string(verb.name) +
                                 " [--json]\n\n" + std::string(verb.what) + " (service " + std::string(service) +
                                 ")\n";
        const std::string name(service);
        // The handler owns its copy of the service name, since it runs after registration, when
        // the view's text may be gone. Lines from service_control go to standard error, which
        // keeps them out of the results, JSON included.
        group.verb(verb.name, help, [name, action = verb.action](Cli &cli, Words) {
            return cli.show(service_control(name, action, [](const std::string &line) {
                std::fprintf(stderr, "%s\n", line.c_str());
            }));
        });
    }
}

}  // namespace qeloctl
