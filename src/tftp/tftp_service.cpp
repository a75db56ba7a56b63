// Starting, stopping and restarting the TFTP service, and asking whether it
// runs.  The work is the platform's; neither call touches the settings.
#include <iterator>

#include "platform.h"
#include "qeloftp.h"

namespace {

constexpr char kUnit[] = "tftp_service";
constexpr char kService[] = "tftp";

struct Action {
    int (*run)();
    const char *failure;  // logged when the platform call returns a negative value
};

// Indexed by the action number: start, stop, restart.
constexpr Action kActions[] = {
    {[] { return TORVServiceStart(kService, 0); }, "%s:%d QELOTFTPService fail start"},
    {[] { return TORVServiceStop(kService, 0); }, "%s:%d QELOTFTPService fail stop"},
    {[] { return TORVServiceRestart(kService); }, "%s:%d QELOTFTPService fail restart"},
};

int run_action(int number) {
    // Compared as unsigned, so every negative action is unknown.
    unsigned index = static_cast<unsigned>(number);
    if (index >= std::size(kActions)) {
        syslog(LOG_ERR, "%s:%d Unknown action: %d", kUnit, __LINE__, number);
        return -1;
    }
    const Action &action = kActions[index];
    if (action.run() < 0) {
        syslog(LOG_ERR, action.failure, kUnit, __LINE__);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" QELOFTP_API int QELOTFTPService(int iAction) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] { return run_action(iAction); });
}

extern "C" QELOFTP_API int QELOTFTPIsAlive(void) noexcept {
    return qelo::c_boundary(kUnit, -1, [] { return TORVServiceIsRunning(kService); });
}
