// The frame every page of the console shares: head, navigation between
// the views, the log-out button and the notice of the last change.
#pragma once

#include <string>
#include <string_view>

#include "sessions.h"

namespace qeloweb {

struct PageFrame {
    std::string_view title;
    std::string_view view;                // the path of the current view; "" for the login page
    const Session *session = nullptr;     // null: not logged in
    std::string_view notice;              // shown above the view when set
};

// The whole page around `main_html` (markup built with Html).
std::string page(const PageFrame &frame, std::string_view main_html);

// The hidden field that carries the session's CSRF token in a form.
std::string csrf_field(const Session &session);

}  // namespace qeloweb
