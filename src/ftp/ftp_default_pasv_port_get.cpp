// Proposes the default passive-mode data port range from the platform's
// maximum connection count: two ports for each full 32 connections.
#include "platform.h"
#include "qeloftp.h"

namespace {

constexpr char kUnit[] = "ftp_default_pasv_port_get";

constexpr int32_t kLowPort = 55536;
constexpr int32_t kHighestPort = 55664;
// The smallest range, 55536 to 55537.
constexpr int32_t kSmallestHighPort = kLowPort + 1;
constexpr int kConnectionsPerPortPair = 32;

int32_t high_port_for(int connections) {
    // Fewer than 32 connections (or no usable count) get the smallest range
    // too; the plain rule would put the high port below the low one.
    if (connections < kConnectionsPerPortPair)
        return kSmallestHighPort;
    int32_t pairs = connections >> 5;
    int32_t high = 2 * (pairs + 27768) - 1;
    return high > kHighestPort ? kHighestPort : high;
}

int propose_range(QELOFTPPasvPortRange *range) {
    if (range == nullptr) {
        qelo::set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return -1;
    }
    range->iHigh = high_port_for(TORVCMaxConnectionGet());
    range->iLow = kLowPort;
    return 0;
}

}  // namespace

extern "C" QELOFTP_API int QELOFTPDefaultPassivePortGet(QELOFTPPasvPortRange *pPortRange) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] { return propose_range(pPortRange); });
}
