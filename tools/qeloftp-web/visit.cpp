/*
 * Reads fields out of a request and builds the answers that go back: redirects after a change, and
 * JSON for a command's outcome. Both readers return views into the Fields they are given, so that
 * map has to outlive the result.
 */
#include "visit.h"

#include <utility>

namespace qeloweb {

std::string_view field(const Fields &fields, std::string_view name) {
    const auto it = fields.find(std::string(name));
    return it == fields.end() ? std::string_view() : std::string_view(it->second);
}

std::optional<std::string_view> field_holding_nul(const Fields &fields) {
    // The multimap is walked in name order, so when several fields hold a NUL the one reported is
    // first by name, not by its place in the request.
    for (const auto &[name, value] : fields)
        if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
            return name;
    return std::nullopt;
}

Answer redirect_to(std::string path, std::string notice) {
    Answer answer;
    answer.status = 303;
    answer.redirect = std::move(path);
    answer.flash.notice = std::move(notice);
    return answer;
}

Answer redirect_refused(std::string path, Flash flash) {
    Answer answer;
    answer.status = 303;
    answer.redirect = std::move(path);
    answer.flash = std::move(flash);
    return answer;
}

int http_status(const qeloctl::Outcome &outcome) {
    switch (outcome.status) {
    case qeloctl::kOk: return 200;
    case qeloctl::kUsage: return 400;
    default: return 500;
    }
}

Answer json_answer(const qeloctl::Outcome &outcome) {
    qeloctl::Json body = {{"status", outcome.status}, {"result", outcome.json}};
    // Success leaves "error" out altogether instead of sending it empty.
    if (outcome.status != qeloctl::kOk)
        body["error"] = outcome.error;
    Answer answer;
    answer.status = http_status(outcome);
    answer.content_type = "application/json";
    answer.body = qeloctl::json_text(body) + "\n";
    return answer;
}

}  // namespace qeloweb
