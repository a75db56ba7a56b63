#include "console.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "accounts.h"
#include "assets.h"
#include "audit.h"
#include "command_support.h"
#include "html.h"
#include "out_of_memory.h"
#include "page.h"
#include "text_form.h"
#include "tokens.h"
#include "values.h"

namespace qeloweb {
namespace {

constexpr char kSessionCookie[] = "qeloftp_session";
constexpr char kCsrfHeader[] = "X-CSRF-Token";
// Marks a request of the page's own refresh, which nobody asked for.
constexpr char kRefreshHeader[] = "X-Qeloftp-Refresh";

// Nothing but the console's own style sheet and script, no frames, no
// plug-ins, forms only to the console itself.  connect-src lets the script
// ask the console's own API.
constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// The referrer goes to the console's own pages only; "no-referrer" would
// make browsers send "Origin: null" with the console's own forms.
httplib::Headers security_headers() {
    // Set as the server's defaults, so refusals and error answers carry them as well.
    // X-Frame-Options repeats frame-ancestors 'none' for browsers that do not know that directive.
    return {
        {"Content-Security-Policy", kContentSecurityPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "same-origin"},
        {"Cache-Control", "no-store"},
    };
}

// The value of the cookie `name` in the request's Cookie header, or "".
std::string_view cookie(const httplib::Request &request, std::string_view name) {
    const auto header = request.headers.find("Cookie");
    if (header == request.headers.end())
        return {};
    std::string_view rest = header->second;
    // Walks the ";"-separated pairs. With "a=1; qeloftp_session=xyz" the first pair does not
    // match, the second loses its leading space, and "xyz" is returned. The result is a view into
    // the request's header and is valid only as long as the request.
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        std::string_view pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (pair.starts_with(' '))
            pair.remove_prefix(1);
        // The size test comes first so that pair[name.size()] exists; the "=" test keeps a longer
        // name such as "qeloftp_session2" from matching.
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
            return pair.substr(name.size() + 1);
    }
    return {};
}

// HttpOnly keeps the token from page scripts, and SameSite=Strict keeps browsers from sending it
// along with requests from other sites. To delete the cookie, name and Path must be the same as
// when it was set, so both cases build on the same text.
std::string session_cookie(std::string_view token, bool expire) {
    std::string value = std::string(kSessionCookie) + "=" + std::string(token) + "; HttpOnly; SameSite=Strict; Path=/";
    if (expire)
        value += "; Max-Age=0";
    return value;
}

Fields posted_fields(const httplib::Request &request) {
    Fields fields;
    // A prefix test, so that "; charset=UTF-8" may follow. A body of another type yields no
    // fields, and then only the header can bring the token.
    if (request.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded"))
        httplib::detail::parse_query_text(request.body, fields);
    return fields;
}

void refuse(httplib::Response &response, int status, std::string_view message) {
    response.status = status;
    // Sent as plain text because the message may contain a field name taken from the request,
    // which a browser must not read as markup.
    response.set_content(std::string(message) + "\n", "text/plain; charset=utf-8");
}

void send(httplib::Response &response, const Answer &answer) {
    response.status = answer.status;
    if (!answer.redirect.empty())
        response.set_header("Location", answer.redirect);
    response.set_content(answer.body, answer.content_type.c_str());
}

// After a failed try the user name is filled in again, the password is not. The form carries no
// token, as there is no session yet to take one from.
std::string login_page(std::string_view message, std::string_view user) {
    Html html;
    if (!message.empty())
        html.element("p", message, {{"class", "error"}, {"role", "alert"}});
    html.open("form", {{"method", "post"}, {"action", "/login"}, {"class", "login"}})
        .element("label", "User", {{"for", "user"}})
        .empty("input", {{"id", "user"}, {"name", "user"}, {"value", user}, {"autocomplete", "username"},
                         {"required", "required"}})
        .element("label", "Password", {{"for", "password"}})
        .empty("input", {{"id", "password"}, {"name", "password"}, {"type", "password"},
                         {"autocomplete", "current-password"}, {"required", "required"}})
        .element("button", "Log in", {{"type", "submit"}})
        .close("form")
        .element("p", "An account of the appliance's administrators group.", {{"class", "hint"}});
    return page({"Log in", "", nullptr, ""}, html.str());
}

// A login's form holds a user name and a password: a few hundred bytes.
constexpr std::size_t kLoginBodyMax = 4096;

// What a request of a logged-in administrator gets without a session: the
// API's refusal, or a view's way to the login.
Answer not_logged_in(bool api) {
    Answer answer =
        api ? json_answer({qeloctl::kFailed, qeloctl::Json::object(), "", "not logged in", ""}) : redirect_to("/login", "");
    if (api)
        answer.status = 401;
    return answer;
}

// The name of the first field of the query or the form that holds a NUL
// byte; nullopt when none does.
std::optional<std::string_view> held_nul(const Fields &query, const Fields &form) {
    // The query is looked at first, so its field is the one named when both hold a NUL byte.
    const std::optional<std::string_view> name = field_holding_nul(query);
    return name ? name : field_holding_nul(form);
}

// A name for the console's own log: control characters escaped, so that a
// name cannot forge lines of its own.
std::string loggable(std::string_view text) { return qeloctl::text_value(qeloctl::Json(std::string(text))); }

// What the exception `failure` says.
std::string what(const std::exception_ptr &failure) {
    // Rethrowing is how the content of an exception_ptr is reached. The second catch covers thrown
    // objects that do not derive from std::exception, and the text is returned as a copy that
    // outlives the exception.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &exception) {
        return exception.what();
    } catch (...) {
        return "an unknown exception";
    }
}

std::string lower_case(std::string_view text) {
    std::string lower(text);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_ipv6_char(char c) { return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == ':' || c == '.'; }

}  // namespace

std::optional<std::string> allowed_host(std::string_view text) {
    const std::string host = lower_case(text);
    std::string_view name = host;
    std::string_view port;
    const bool bracketed = name.starts_with('[');
    const std::size_t name_end = bracketed ? name.find(']') : name.find(':');
    if (name_end != std::string_view::npos && (!bracketed || name_end + 1 < name.size())) {
        const std::size_t colon = bracketed ? name_end + 1 : name_end;
        if (name[colon] != ':')
            return std::nullopt;
        port = name.substr(colon + 1);
        name = name.substr(0, colon);
    }
    if (bracketed ? name.size() < 3 || !name.ends_with(']') ||
                        !std::all_of(name.begin() + 1, name.end() - 1, is_ipv6_char)
                  : name.empty() || !std::all_of(name.begin(), name.end(), is_name_char))
        return std::nullopt;
    if (!port.empty() || name.size() != host.size()) {
        const std::optional<uint32_t> number = qeloctl::parse_uint32(port);
        if (!number || *number == 0 || *number > 65535)
            return std::nullopt;
    }
    return host;
}

Console::Console(ConsoleOptions options)
    : options_(std::move(options)), server_(limits_), sessions_(options_.idle_timeout) {
    server_.set_default_headers(security_headers());
    server_.set_pre_routing_handler(
        [this](const httplib::Request &request, httplib::Response &response) { return admit(request, response); });
    server_.set_error_handler([](const httplib::Request &, httplib::Response &response) {
        // A chunked body that went past the bound fails as a read; it is
        // refused for its size as a declared length is.
        if (request_over_budget()) {
            response.status = 413;
            response.set_header("Connection", "close");
        }
        if (response.body.empty())
            response.set_content("The console has no answer to this request (HTTP " +
                                     std::to_string(response.status) + ").\n",
                                 "text/plain; charset=utf-8");
    });
    server_.set_exception_handler([](const httplib::Request &request, httplib::Response &response,
                                     std::exception_ptr failure) {
        std::fprintf(stderr, "qeloftp-web: %s %s failed: %s\n", request.method.c_str(), request.path.c_str(),
                     what(failure).c_str());
        // A change that was complete before the failure is not lost: say so.
        refuse(response, 500,
               qeloctl::stored_change() != nullptr
                   ? "The change is stored, but the console could not show the result: reload the page."
                   : "The console could not answer this request.");
    });
    add_assets();
    add_login_routes();
    add_routes(view_routes(), false);
    add_routes(api_routes(), true);
}

bool Console::bind() {
    const bool ipv6 = options_.address.find(':') != std::string::npos;
    if (ipv6)
        server_.set_address_family(AF_INET6);
    // Connections that arrive together wait in the listening socket's queue
    // while the accepting thread hands those before them on; cpp-httplib
    // listens with a queue of 5, which drops the rest (their clients try
    // again only a second later), so the queue is made longer once the
    // socket listens.
    int listening = -1;
    server_.set_socket_options([&listening](socket_t socket) {
        httplib::default_socket_options(socket);
        listening = socket;
    });
    int port = options_.port;
    if (port == 0)
        port = server_.bind_to_any_port(options_.address);
    else if (!server_.bind_to_port(options_.address, port))
        port = -1;
    server_.set_socket_options(httplib::default_socket_options);
    if (port <= 0)
        return false;
    if (listening >= 0)
        listen(listening, SOMAXCONN);
    const std::string suffix = ":" + std::to_string(port);
    const std::string authority = (ipv6 ? "[" + options_.address + "]" : options_.address) + suffix;
    origin_ = "http://" + authority;
    authorities_ = {lower_case(authority), "localhost" + suffix, "127.0.0.1" + suffix, "[::1]" + suffix};
    for (const std::string &host : options_.allowed_hosts)
        authorities_.push_back(host.find(':') == std::string::npos || host.ends_with(']') ? host + suffix : host);
    return true;
}

void Console::run() {
    server_.listen_after_bind();
    server_.drain();
}

bool Console::running() const { return server_.is_running(); }

void Console::stop() { server_.stop(); }

// Every request first: one for another host name (a DNS rebinding page) or
// sent by a page of another origin is refused before anything looks at it.
httplib::Server::HandlerResponse Console::admit(const httplib::Request &request, httplib::Response &response) {
    const std::string host = lower_case(request.get_header_value("Host"));
    if (std::find(authorities_.begin(), authorities_.end(), host) == authorities_.end()) {
        refuse(response, 403, "Refused: this console answers only at " + origin_ +
                                  ", its loopback names and the hosts given with --allow-host.");
        return httplib::Server::HandlerResponse::Handled;
    }
    // A page the browser loaded from the console sends the origin it came
    // by: the Host the request was sent to.
    if (request.has_header("Origin") && lower_case(request.get_header_value("Origin")) != "http://" + host) {
        refuse(response, 403, "Refused: a request from another origin.");
        return httplib::Server::HandlerResponse::Handled;
    }
    return admit_body(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                         : httplib::Server::HandlerResponse::Handled;
}

// A body is read only where one is needed and allowed: a POST, and before
// login only the login's own, small one.  Any other is answered before a
// byte of it is read, as is a declared length above the bound.
bool Console::admit_body(const httplib::Request &request, httplib::Response &response) {
    const std::string length_text = request.get_header_value("Content-Length");
    const bool chunked = request.has_header("Transfer-Encoding");
    if (length_text.empty() && !chunked)
        return true;
    std::size_t length = 0;
    const auto [last, error] = std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
    if (!length_text.empty() && (error != std::errc() || last != length_text.data() + length_text.size())) {
        refuse(response, 400, "Refused: a malformed Content-Length.");
        return false;
    }
    if (!chunked && length == 0)
        return true;
    response.set_header("Connection", "close");
    if (request.method != "POST") {
        refuse(response, 400, "Refused: a " + request.method + " request carries no body.");
        return false;
    }
    const bool login = request.path == "/login";
    if (!login && !session_of(request)) {
        send(response, not_logged_in(request.path.starts_with("/api/")));
        return false;
    }
    if (login && chunked) {
        refuse(response, 411, "Refused: a login is sent with its length.");
        return false;
    }
    const std::size_t bound = login ? kLoginBodyMax : limits_.body_max;
    if (length > bound) {
        refuse(response, 413, "Refused: the request's body is larger than " + std::to_string(bound) + " bytes.");
        return false;
    }
    return true;
}

// No session is asked for here, so style sheet and script can be loaded before anyone has logged
// in.
void Console::add_assets() {
    server_.Get("/console.css", [](const httplib::Request &, httplib::Response &response) {
        response.set_content(std::string(kConsoleCss), "text/css; charset=utf-8");
    });
    server_.Get("/console.js", [](const httplib::Request &, httplib::Response &response) {
        response.set_content(std::string(kConsoleJs), "text/javascript; charset=utf-8");
    });
}

// These paths must answer visitors without a session, whom serve() would turn away, so each
// handler looks at the session itself where it matters.
void Console::add_login_routes() {
    server_.Get("/login", [this](const httplib::Request &request, httplib::Response &response) {
        if (session_of(request)) {
            send(response, redirect_to("/ftp", ""));
            return;
        }
        response.set_content(login_page("", ""), "text/html; charset=utf-8");
    });
    server_.Post("/login", [this](const httplib::Request &request, httplib::Response &response) {
        login(request, response);
    });
    server_.Post("/logout", [this](const httplib::Request &request, httplib::Response &response) {
        logout(request, response);
    });
    server_.Get("/", [this](const httplib::Request &request, httplib::Response &response) {
        send(response, redirect_to(session_of(request) ? "/ftp" : "/login", ""));
    });
}

void Console::login(const httplib::Request &request, httplib::Response &response) {
    const Fields form = posted_fields(request);
    const std::string user(field(form, "user"));
    if (const std::chrono::seconds wait = throttle_.begin_try(request.remote_addr); wait.count() > 0) {
        response.status = 429;
        response.set_header("Retry-After", std::to_string(wait.count()));
        response.set_content(login_page("Too many failed logins from your address: try again in " +
                                             std::to_string(wait.count()) + " seconds.",
                                         user),
                             "text/html; charset=utf-8");
        return;
    }
    LoginTry login_try(throttle_, request.remote_addr);
    if (!administrator_password_matches(user, field(form, "password"))) {
        std::fprintf(stderr, "qeloftp-web: login refused for %s from %s\n", loggable(user).c_str(),
                     request.remote_addr.c_str());
        response.status = 401;
        response.set_content(login_page("Wrong user name or password, or not an administrator.", user),
                             "text/html; charset=utf-8");
        return;
    }
    login_try.succeeded();
    // A new session at every login, so that a token planted before the
    // login is worth nothing after it.
    sessions_.close(cookie(request, kSessionCookie));
    const Session session = sessions_.open(user);
    std::fprintf(stderr, "qeloftp-web: %s logged in from %s\n", loggable(user).c_str(), request.remote_addr.c_str());
    response.set_header("Set-Cookie", session_cookie(session.token, false));
    send(response, redirect_to("/ftp", ""));
}

void Console::logout(const httplib::Request &request, httplib::Response &response) {
    const std::optional<Session> session = session_of(request);
    // The token is compared only when there is a live session, so that no other page can end it.
    // Without one there is nothing to protect, and the visitor just loses the stale cookie and
    // lands on the login page.
    if (session && !same_secret(field(posted_fields(request), "csrf"), session->csrf)) {
        refuse(response, 403, "Refused: the form did not carry this session's token.");
        return;
    }
    if (session)
        sessions_.close(session->token);
    response.set_header("Set-Cookie", session_cookie("", true));
    send(response, redirect_to("/login", ""));
}

// A request the page's script sends by itself (the services view's
// refresh) does not count as use: an idle session still ends.
std::optional<Session> Console::session_of(const httplib::Request &request) {
    const std::string_view token = cookie(request, kSessionCookie);
    return token.empty() ? std::nullopt : sessions_.find(token, !request.has_header(kRefreshHeader));
}

void Console::add_routes(std::span<const Route> routes, bool api) {
    for (const Route &route : routes) {
        // The handler runs long after this loop, so it refers to the element of the route table
        // and not to a copy. The span passed in must therefore view storage that outlives the
        // server.
        auto handler = [this, &route, api](const httplib::Request &request, httplib::Response &response) {
            serve(route, api, request, response);
        };
        if (route.method == Method::Get)
            server_.Get(std::string(route.path), handler);
        else
            server_.Post(std::string(route.path), handler);
    }
}

void Console::serve(const Route &route, bool api, const httplib::Request &request, httplib::Response &response) {
    // A worker serves one request after another: what an earlier one stored
    // is not this one's.
    qeloctl::forget_stored();
    const std::optional<Session> session = session_of(request);
    if (!session) {
        send(response, not_logged_in(api));
        return;
    }
    const bool change = route.method == Method::Post;
    const Fields form = change ? posted_fields(request) : Fields();
    if (change) {
        const std::string token = request.has_header(kCsrfHeader) ? request.get_header_value(kCsrfHeader)
                                                                  : std::string(field(form, "csrf"));
        if (!same_secret(token, session->csrf)) {
            refuse(response, 403, "Refused: the change did not carry this session's token.");
            return;
        }
    }
    const Fields query(request.params.begin(), request.params.end());
    if (const std::optional<std::string_view> name = held_nul(query, form)) {
        const std::string message = std::string(*name) + ": a value holding a NUL byte";
        if (api)
            send(response, json_answer(qeloctl::refused(message)));
        else
            refuse(response, 400, message);
        return;
    }
    // The changes of this request are recorded as the user's, from the
    // address the request came from.
    qeloctl::set_audit_actor("qeloftp-web " + loggable(session->user) + " from " + request.remote_addr);
    Visit visit{*session, query, form, change || api ? Flash() : sessions_.take_flash(session->token)};
    // Requests run side by side, none waiting for another: the library and
    // the platform keep no state between calls (their error state is the
    // thread's own), and every change takes the lock that orders it against
    // other writers, in this process or another (the settings lock, the rule
    // file's lock, a service's lock), as the same command does on the
    // command line.
    Answer answer = route.handle(visit);
    if (!answer.flash.empty())
        sessions_.set_flash(session->token, std::move(answer.flash));
    send(response, answer);
}

}  // namespace qeloweb
