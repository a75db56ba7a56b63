// What a view of the console gets from a request and gives back: the
// front end's side of a command, with the HTTP details left to console.cpp.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "outcome.h"
#include "sessions.h"

namespace qeloweb {

// The fields of a query or of a posted form, each name with its values.
using Fields = std::multimap<std::string, std::string>;

// The value of the first field `name`, or "" when there is none.
std::string_view field(const Fields &fields, std::string_view name);

// The name of the first field whose name or value holds a NUL byte;
// nullopt when none does.  No setting, account name or path holds one, and the C
// calls behind the commands would read such a value only up to it.
std::optional<std::string_view> field_holding_nul(const Fields &fields);

struct Visit {
    const Session &session;
    const Fields &query;   // the URL's parameters
    const Fields &form;    // a POST's fields; empty for a GET
    Flash flash;           // what the session's last change left to show, once
};

struct Answer {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::string redirect;  // set: "303 See Other" to this path instead of the body
    Flash flash;           // set with a redirect: shown once on the next page
};

// A change that worked: back to `path`, saying `notice` there.
Answer redirect_to(std::string path, std::string notice);

// A change refused: back to `path`, where the view shows `flash` (the form
// refused, what it posted and why) once; a reload does not post again.
Answer redirect_refused(std::string path, Flash flash);

// An API answer: {"status":N,"result":{...}} with "error" when the command
// failed; HTTP 200, 400 for a value refused, 500 for a failure.
Answer json_answer(const qeloctl::Outcome &outcome);

// The HTTP status that stands for an outcome's exit status.
int http_status(const qeloctl::Outcome &outcome);

}  // namespace qeloweb
