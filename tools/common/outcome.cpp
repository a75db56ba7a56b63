/*
 * Serializes JSON compactly, replacing invalid UTF-8 where dump would otherwise throw.
 */
#include "outcome.h"

namespace qeloctl {

std::string json_text(const Json &value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qeloctl
