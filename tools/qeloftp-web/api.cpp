// The console's JSON API: the commands' results as qeloftpctl --json gives
// them, inside {"status":N,"result":{...},"error":"..."}.  GET reads; POST
// changes, with form fields (application/x-www-form-urlencoded) named as the
// command's fields and the session's token in the X-CSRF-Token header or a
// "csrf" field.
#include <optional>
#include <string>
#include <vector>

#include "chroot_check.h"
#include "chroot_explain.h"
#include "command_support.h"
#include "commands.h"
#include "record_form.h"
#include "routes.h"
#include "tftp_file_show.h"
#include "console_services.h"
#include "values.h"

namespace qeloweb {
namespace {

using qeloctl::Outcome;

// Applies only when the query has no "limit"; a limit that is given goes to chroot_list_page as it
// was parsed.
constexpr uint32_t kDefaultRulePage = 1000;

// The query field `name` as a number, `fallback` when the query has none;
// nullopt, with `refusal` naming the field, for anything but a decimal
// number that fits 32 bits.
std::optional<uint32_t> query_number(const Fields &query, std::string_view name, uint32_t fallback,
                                     Outcome &refusal) {
    // Only a missing field gets the fallback. One that is present, even with no text after the
    // "=", goes to parse_uint32 and is judged there.
    if (query.find(std::string(name)) == query.end())
        return fallback;
    const std::string_view value = field(query, name);
    const std::optional<uint32_t> number = qeloctl::parse_uint32(value);
    if (!number)
        refusal = qeloctl::refused(qeloctl::not_allowed(name, value, "a number from 0 to 4294967295"));
    return number;
}

Answer ftp_get(const Visit &) { return json_answer(qeloctl::ftp_show()); }

Answer ftp_post(const Visit &visit) {
    // An empty list is refused here, so ftp_set runs only with at least one assignment.
    const std::vector<qeloctl::Assignment> changes = posted_assignments(visit.form);
    return json_answer(changes.empty() ? qeloctl::refused("no field to change") : qeloctl::ftp_set(changes));
}

Answer ftp_option_get(const Visit &visit) { return json_answer(qeloctl::ftp_option_get(field(visit.query, "name"))); }

Answer ftp_option_post(const Visit &visit) {
    return json_answer(qeloctl::ftp_option_set(field(visit.form, "name"), field(visit.form, "value")));
}

Answer ftp_pasv_range(const Visit &) { return json_answer(qeloctl::ftp_pasv_range()); }

Answer ftp_shares(const Visit &visit) {
    Outcome refusal;
    // refusal is filled in only when query_number returns nullopt, so exactly one of the two
    // branches below has something to say.
    const std::optional<uint32_t> option = query_number(visit.query, "option", 0, refusal);
    return json_answer(option ? qeloctl::ftp_shares(*option) : refusal);
}

Answer chroot_rules(const Visit &visit) {
    Outcome refusal;
    const std::optional<uint32_t> first = query_number(visit.query, "first", 0, refusal);
    // "limit" is read only once "first" is a number, so refusal keeps naming the first bad field:
    // first=abc&limit=xyz complains about "first". A limit with a value therefore implies that
    // first has one too, which is what makes *first below valid.
    const std::optional<uint32_t> limit =
        first ? query_number(visit.query, "limit", kDefaultRulePage, refusal) : std::nullopt;
    return json_answer(limit ? qeloctl::chroot_list_page(*first, *limit) : refusal);
}

// A check that ran is answered with HTTP 200 whatever it found: the
// findings are its answer (the status inside still says there were some).
// Only a check that could not read what it needs is a failure.
Answer chroot_check(const Visit &) {
    const Outcome checked = qeloctl::chroot_check();
    Answer answer = json_answer(checked);
    if (checked.json.contains("findings"))
        answer.status = 200;
    return answer;
}

Answer chroot_explain(const Visit &visit) { return json_answer(qeloctl::chroot_explain(field(visit.query, "user"))); }

Answer chroot_add_post(const Visit &visit) {
    return json_answer(qeloctl::chroot_add(field(visit.form, "kind"), field(visit.form, "account"),
                                           field(visit.form, "target"), field(visit.form, "place")));
}

// Fields may hold a name several times, and equal_range walks the whole run of them: id=5&id=7
// gives "5" and "7". A name that was not posted gives an empty list, not an error.
std::vector<std::string> field_values(const Fields &fields, const std::string &name) {
    std::vector<std::string> values;
    const auto [first, last] = fields.equal_range(name);
    for (auto it = first; it != last; ++it)
        values.push_back(it->second);
    return values;
}

Answer chroot_delete_post(const Visit &visit) {
    // The word is compared exactly, so "UID" is refused like any other unknown word, and
    // chroot_delete is not called at all.
    const std::string_view by = field(visit.form, "by");
    const std::vector<std::string> ids = field_values(visit.form, "id");
    if (by == "uid")
        return json_answer(qeloctl::chroot_delete(qeloctl::DeleteBy::Uid, ids));
    if (by == "gid")
        return json_answer(qeloctl::chroot_delete(qeloctl::DeleteBy::Gid, ids));
    return json_answer(qeloctl::refused("by: uid or gid"));
}

Answer chroot_home_post(const Visit &visit) {
    // A form without "user" still reaches chroot_set_home, with an empty list.
    return json_answer(qeloctl::chroot_set_home(field_values(visit.form, "user")));
}

Answer sftp_get(const Visit &) { return json_answer(qeloctl::sftp_show()); }
Answer sftp_status(const Visit &) { return json_answer(qeloctl::sftp_status()); }
// Registered as a POST, so serve() asks for the session's token before this runs.
Answer sftp_hup_post(const Visit &) { return json_answer(qeloctl::sftp_hup()); }

Answer tftp_get(const Visit &) { return json_answer(qeloctl::tftp_show()); }

Answer tftp_post(const Visit &visit) {
    const std::vector<qeloctl::Assignment> changes = posted_assignments(visit.form);
    return json_answer(changes.empty() ? qeloctl::refused("no field to change") : qeloctl::tftp_set(changes));
}

Answer tftp_server_file_get(const Visit &) { return json_answer(qeloctl::tftp_server_file()); }

Answer service_get(const Visit &visit) {
    // The action is fixed here and not read from the query: a GET carries no token, so it must not
    // be able to start or stop a service.
    return json_answer(control_service(field(visit.query, "service"), "status"));
}

Answer service_post(const Visit &visit) {
    return json_answer(control_service(field(visit.form, "service"), field(visit.form, "action")));
}

constexpr Route kApiRoutes[] = {
    {Method::Get, "/api/ftp", ftp_get, "ftp show"},
    {Method::Post, "/api/ftp", ftp_post, "ftp set"},
    {Method::Get, "/api/ftp/option", ftp_option_get, "ftp option get"},
    {Method::Post, "/api/ftp/option", ftp_option_post, "ftp option set"},
    {Method::Get, "/api/ftp/pasv-range", ftp_pasv_range, "ftp pasv-range"},
    {Method::Get, "/api/ftp/shares", ftp_shares, "ftp shares"},
    {Method::Get, "/api/chroot/rules", chroot_rules, "chroot list"},
    {Method::Get, "/api/chroot/check", chroot_check, "chroot check"},
    {Method::Get, "/api/chroot/explain", chroot_explain, "chroot explain"},
    {Method::Post, "/api/chroot/add", chroot_add_post, "chroot add"},
    {Method::Post, "/api/chroot/delete", chroot_delete_post, "chroot delete"},
    {Method::Post, "/api/chroot/home", chroot_home_post, "chroot set-home"},
    {Method::Get, "/api/sftp", sftp_get, "sftp show"},
    {Method::Get, "/api/sftp/status", sftp_status, "sftp status"},
    {Method::Post, "/api/sftp/hup", sftp_hup_post, "sftp hup"},
    {Method::Get, "/api/tftp", tftp_get, "tftp show"},
    {Method::Post, "/api/tftp", tftp_post, "tftp set"},
    {Method::Get, "/api/tftp/server-file", tftp_server_file_get, "tftp server-file"},
    {Method::Get, "/api/service", service_get, "status"},
    {Method::Post, "/api/service", service_post, "start stop restart"},
};

}  // namespace

// The span points into the static table. Console::add_routes() keeps references to its elements,
// so the table has to outlive the server.
std::span<const Route> api_routes() { return kApiRoutes; }

}  // namespace qeloweb
