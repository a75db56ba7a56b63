/*
 * Turns a service name and an action word from a request into a service command, which runs only
 * when both are on the lists of known words.
 */
#include "console_services.h"

#include <algorithm>
#include <optional>

#include "command_support.h"
#include "services.h"

namespace qeloweb {
namespace {

struct ActionWord {
    std::string_view name;
    qeloctl::ServiceAction action;
};

constexpr ActionWord kActionWords[] = {
    {"start", qeloctl::ServiceAction::Start},
    {"stop", qeloctl::ServiceAction::Stop},
    {"restart", qeloctl::ServiceAction::Restart},
    {"status", qeloctl::ServiceAction::Status},
};

}  // namespace

qeloctl::Outcome control_service(std::string_view service, std::string_view action) {
    const ActionWord *word = qeloctl::find_named(kActionWords, action);
    // Testing word here is what allows word->action below; an action such as "reload" is refused
    // without calling service_control.
    if (std::find(kConsoleServices.begin(), kConsoleServices.end(), service) == kConsoleServices.end() ||
        word == nullptr)
        return qeloctl::refused("service: ftpd or tftp; action: start, stop, restart or status");
    return qeloctl::service_control(service, word->action);
}

}  // namespace qeloweb
