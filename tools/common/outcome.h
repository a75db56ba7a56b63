// What a command of the tools produces, whichever front end shows it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qeloctl {

// Exit statuses: success, a failure of the library or the platform (or a
// finding of a check), a value or command line refused before anything ran.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// Objects keep the order in which their members were added, so that JSON
// and text show the fields in the same order.
using Json = nlohmann::ordered_json;

// The JSON text of `value` on one line.  Text that is not valid UTF-8 (names
// and paths are bytes on the appliance) is shown with each bad byte replaced
// by U+FFFD, so that the output always parses.
std::string json_text(const Json &value);
// Appends `text` as json_text() writes it as a JSON string, without a JSON
// value made for it when it needs no escape.
void append_json_string(std::string &out, std::string_view text);

struct Outcome {
    int status = kOk;
    Json json = Json::object();  // the result, for --json and the console's API
    std::string text;            // the result for a terminal, each line ending in "\n"
    std::string error;           // status != kOk: the message, without the program's name
    std::string notice;          // status == kOk: a remark beside the result ("nothing deleted"), or ""
};

}  // namespace qeloctl
