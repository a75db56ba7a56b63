/*
 * Writes the HTML document around a view's own markup. page() puts head, header and main into one
 * Html builder and calls navigation() for the header when the frame carries a session;
 * navigation() takes the log-out form's token field from csrf_field().
 */
#include "page.h"

#include "html.h"

namespace qeloweb {
namespace {

struct NavEntry {
    std::string_view path;
    std::string_view label;
};

constexpr NavEntry kViews[] = {
    {"/ftp", "FTP"},
    {"/chroot", "Chroot rules"},
    {"/sftp", "SFTP"},
    {"/tftp", "TFTP"},
    {"/services", "Services"},
    {"/audit", "Changes"},
};

void navigation(Html &html, const PageFrame &frame) {
    html.open("nav", {{"aria-label", "views"}}).open("ul");
    for (const NavEntry &entry : kViews) {
        html.open("li");
        // The match is exact: the view "/ftp" marks the FTP link with aria-current, while a path
        // that is not in kViews marks no link.
        if (entry.path == frame.view)
            html.element("a", entry.label, {{"href", entry.path}, {"aria-current", "page"}});
        else
            html.element("a", entry.label, {{"href", entry.path}});
        html.close("li");
    }
    html.close("ul").close("nav");
    html.open("form", {{"method", "post"}, {"action", "/logout"}, {"class", "logout"}})
        .raw(csrf_field(*frame.session))
        .element("span", frame.session->user, {{"class", "user"}})
        .element("button", "Log out", {{"type", "submit"}})
        .close("form");
}

}  // namespace

std::string csrf_field(const Session &session) {
    return Html().empty("input", {{"type", "hidden"}, {"name", "csrf"}, {"value", session.csrf}}).str();
}

std::string page(const PageFrame &frame, std::string_view main_html) {
    Html html;
    html.raw("<!DOCTYPE html>\n")
        .open("html", {{"lang", "en"}})
        .open("head")
        .empty("meta", {{"charset", "utf-8"}})
        .empty("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}})
        .element("title", std::string(frame.title) + " - qeloftp console")
        .empty("link", {{"rel", "stylesheet"}, {"href", "/console.css"}})
        .raw("<script src=\"/console.js\" defer></script>")
        .close("head")
        .open("body")
        .open("header")
        .element("p", "qeloftp console", {{"class", "brand"}});
    // navigation() dereferences the session without a test of its own, so this check has to stay
    // in front of it; the login page gets the brand line alone.
    if (frame.session != nullptr)
        navigation(html, frame);
    html.close("header").open("main", {{"id", "main"}}).element("h1", frame.title);
    if (!frame.notice.empty())
        html.element("p", frame.notice, {{"class", "notice"}, {"role", "status"}});
    // main_html goes in as it stands, so text inside it must have passed through an Html builder
    // before.
    html.raw(main_html).close("main").close("body").close("html");
    return html.str() + "\n";
}

}  // namespace qeloweb
