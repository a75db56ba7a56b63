// The console's views and API calls: which path runs which handler.  Every
// route here is for a logged-in administrator; POST routes change things and
// are reached only with the session's CSRF token.
#pragma once

#include <span>
#include <string_view>

#include "visit.h"

namespace qeloweb {

enum class Method { Get, Post };

struct Route {
    Method method;
    std::string_view path;
    Answer (*handle)(const Visit &visit);
    // The qeloftpctl verb (tools/common/verbs.h) that an API route does
    // ("ftp option get"); a route that does the service verbs of every
    // service group names their last words ("start stop restart").  Views
    // leave it empty.
    std::string_view verb = {};
};

// The views of the page (views.cpp).
std::span<const Route> view_routes();
// The JSON API (api.cpp).
std::span<const Route> api_routes();

}  // namespace qeloweb
