#include "outcome.h"

#include <algorithm>

namespace qeloctl {

std::string json_text(const Json &value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_json_string(std::string &out, std::string_view text) {
    // Printable ASCII but the quote and the backslash stands as it is.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
    });
    if (plain)
        out.append("\"").append(text).append("\"");
    else
        out.append(json_text(Json(std::string(text))));
}

}  // namespace qeloctl
