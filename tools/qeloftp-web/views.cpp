// The views of the console's page, server-rendered so that they read
// without JavaScript, and the forms that change what they show.  Every
// change goes through the command that qeloftpctl runs for it; a refused
// value comes back with the command's message beside its field, nothing
// stored.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <httplib.h>

#include "account_files.h"
#include "audit.h"
#include "chroot_check.h"
#include "chroot_explain.h"
#include "command_support.h"
#include "commands.h"
#include "html.h"
#include "page.h"
#include "record_form.h"
#include "routes.h"
#include "tftp_file_show.h"
#include "console_services.h"
#include "text_form.h"
#include "values.h"

namespace qeloweb {
namespace {

using qeloctl::Json;
using qeloctl::Outcome;

// A change that was refused, as its view shows it after the redirect:
// which form of the view, what it posted, the command's message and the
// refusal of each field refused.
struct Refusal {
    // The views and pointers here refer to the flash of the Visit that refusal_in() was given, so
    // a Refusal must not be kept longer than that visit.
    std::string_view form;
    const Fields *posted = nullptr;
    std::string_view message;
    const std::map<std::string, std::string> *field_errors = nullptr;
};

// The refusal the session's last change left, if it left one.
std::optional<Refusal> refusal_in(const Visit &visit) {
    // A flash that holds a notice alone is no refusal; view_answer() shows that notice from the
    // visit itself.
    if (visit.flash.form.empty())
        return std::nullopt;
    return Refusal{visit.flash.form, &visit.flash.posted, visit.flash.error, &visit.flash.field_errors};
}

// A text that is not empty proves that `refusal` holds a value and belongs to `form`. Callers rely
// on this when they test the returned text and then dereference the refusal without a further
// check.
std::string_view message_for(const std::optional<Refusal> &refusal, std::string_view form) {
    return refusal && refusal->form == form ? refusal->message : std::string_view();
}

// Back to the view at `path`, which shows the refusal beside the form
// `form` with every value it posted; a reload of the view posts nothing.
Answer refused_at(const Visit &visit, std::string path, std::string form, const Outcome &outcome,
                  std::map<std::string, std::string> field_errors = {}) {
    Flash flash;
    flash.form = std::move(form);
    // The whole post is copied, because the visit ends with this answer and the values are needed
    // by the next one. The token is then taken out of the copy, so that it is not kept among the
    // values to show again.
    flash.posted = visit.form;
    flash.posted.erase("csrf");
    flash.error = outcome.error;
    flash.field_errors = std::move(field_errors);
    return redirect_refused(std::move(path), std::move(flash));
}

// The outcome's remark, as a sentence to follow the notice of a change
// (" Warning: FTP does not offer ..."), or "".
std::string remark(const Outcome &outcome) {
    if (outcome.notice.empty())
        return {};
    // The leading space lets callers append the result directly to a notice. It also makes index 1
    // the first letter: "warning: x" becomes " Warning: x.". The early return above keeps that
    // index valid for an outcome without a remark. The cast to unsigned char is needed because
    // toupper() is undefined for negative char values.
    std::string sentence = " " + outcome.notice + ".";
    sentence[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[1])));
    return sentence;
}

// What a change's outcome leads to: back to `path` saying `notice`, or
// saying why the form `form` was refused.
Answer after_change(const Visit &visit, const Outcome &outcome, std::string form, std::string path,
                    std::string notice) {
    // Callers build `notice` before this test is made, so its words must be obtainable from a
    // refused outcome too; on a refusal the notice is simply dropped.
    if (outcome.status != qeloctl::kOk)
        return refused_at(visit, std::move(path), std::move(form), outcome);
    return redirect_to(std::move(path), std::move(notice));
}

// Wraps the finished markup in the shared frame. `path` has to be one of the navigation's paths
// for its link to be marked as current, and the notice left by the session's last change is passed
// along here, so a view does not show it by itself.
Answer view_answer(const Visit &visit, std::string_view title, std::string_view path, const Html &main) {
    Answer answer;
    answer.body = page({title, path, &visit.session, visit.flash.notice}, main.str());
    return answer;
}

// Writes nothing for an empty message, which lets callers pass the result of message_for() without
// a test.
void error_line(Html &html, std::string_view message) {
    if (!message.empty())
        html.element("p", message, {{"class", "error"}, {"role", "alert"}});
}

// A heading and a command's result, or its failure.
void outcome_section(Html &html, std::string_view title, const Outcome &outcome, std::string_view id) {
    html.open("section", {{"id", id}}).element("h2", title);
    if (outcome.status == qeloctl::kOk)
        json_view(html, outcome.json);
    else
        error_line(html, outcome.error);
    html.close("section");
}

void hidden(Html &html, std::string_view name, std::string_view value) {
    html.empty("input", {{"type", "hidden"}, {"name", name}, {"value", value}});
}

// Each button is a form of its own, so that it posts its own hidden fields with the session's
// token and works without JavaScript. `fields` borrows the Attribute type for plain name and value
// pairs: they become hidden inputs, not attributes of the form element.
void button_form(Html &html, const Session &session, std::string_view action,
                 std::initializer_list<Attribute> fields, std::string_view label) {
    html.open("form", {{"method", "post"}, {"action", action}, {"class", "inline"}}).raw(csrf_field(session));
    for (const Attribute &field : fields)
        hidden(html, field.name, field.value);
    html.element("button", label, {{"type", "submit"}}).close("form");
}

// A settings record shown as a form and stored from it: the FTP record,
// the TFTP settings.
struct SettingsRecord {
    // Also the key of a refusal: store_record() files a refusal under this id and record_section()
    // looks for it under the same one.
    std::string_view form;                        // the form's id
    std::string_view path;                        // the view, where the form posts
    // These are plain function pointers, so a lambda given for one of them cannot capture
    // anything.
    Outcome (*show)();                            // the stored values
    // `notice` receives a remark that store_record() appends to `stored`; a command without
    // remarks leaves it empty.
    Outcome (*store)(std::span<const qeloctl::Assignment> changes, std::string &notice);
    std::string_view stored;                      // the notice after a store
    // A reference to a list held elsewhere, which must live as long as the record does; the
    // vectors at namespace scope below meet that.
    const std::vector<std::string_view> &read_only;
    // Each change refused by its field's rule, with its refusal.
    std::vector<std::pair<std::string, std::string>> (*refused_fields)(std::span<const qeloctl::Assignment>);
    // Gives the order, groups and labels of the form. record_form() draws the fields found both in
    // this table and in the stored record, so a key without words here does not appear.
    std::span<const qeloctl::NamedFieldWords> (*words)();
};

void record_section(Html &html, const Visit &visit, const SettingsRecord &record, std::string_view title,
                    const std::optional<Refusal> &refusal) {
    // The record is read anew for each view, so the form starts from what is stored now. When the
    // reading fails, the section keeps its heading and shows the failure in place of the form.
    const Outcome current = record.show();
    html.open("section", {{"id", std::string(record.form) + "-section"}}).element("h2", title);
    if (current.status == qeloctl::kOk) {
        const std::string_view refused = message_for(refusal, record.form);
        // The flash belongs to one form. When another form of the view was refused, the null
        // pointers make this one show its stored values. This is tested apart from the message, so
        // posted values come back even if the refusal had no text.
        const bool shown_again = refusal && refusal->form == record.form;
        // The members are set by position, so this list must follow the order in which RecordForm
        // declares them. It also holds a reference to current.json, which lives until the end of
        // this function.
        record_form(html, visit.session,
                    {record.path, record.form, current.json, record.read_only,
                     shown_again ? refusal->posted : nullptr, refused,
                     shown_again ? refusal->field_errors : nullptr, record.words()});
    } else {
        error_line(html, current.error);
    }
    html.close("section");
}

// Stores the fields of the posted form that differ from the stored ones.
Answer store_record(const Visit &visit, const SettingsRecord &record) {
    // The stored record is read before anything is written, because the comparison needs it. If it
    // cannot be read, the post is refused with that error and its values are kept for the form.
    const Outcome current = record.show();
    if (current.status != qeloctl::kOk)
        return refused_at(visit, std::string(record.path), std::string(record.form), current);
    // The form posts all its inputs, but the command gets just those that differ. With port 21
    // stored and "21" posted, the port is left out; with "2121" posted, it is the one assignment
    // passed on.
    const std::vector<qeloctl::Assignment> changes = changed_fields(visit.form, current.json, record.read_only);
    // Without a change the store command is not run at all, and the notice says so instead of
    // claiming a store.
    if (changes.empty())
        return redirect_to(std::string(record.path), "Nothing to store: no field was changed.");
    std::string notice;
    const Outcome stored = record.store(changes, notice);
    if (stored.status == qeloctl::kOk)
        return redirect_to(std::string(record.path), std::string(record.stored) + (notice.empty() ? "" : " " + notice));
    // Every field refused is marked, the one the command named too.
    std::map<std::string, std::string> field_errors;
    // The command's error names at most one field through field_named_in(), so the rules are run
    // over all the changes to find the others. With two bad values posted, both rows can then
    // carry a message after one attempt.
    for (auto &[name, message] : record.refused_fields(changes))
        field_errors.emplace(std::move(name), std::move(message));
    // emplace() does not replace an existing entry: a field that its rule has already refused
    // keeps that message, and the command's text is added just for a field not yet in the map.
    if (const std::string_view named = field_named_in(stored.error, current.json); !named.empty())
        field_errors.emplace(std::string(named), stored.error);
    return refused_at(visit, std::string(record.path), std::string(record.form), stored, std::move(field_errors));
}

// ------------------------------------------------------------------ FTP

const std::vector<std::string_view> kFtpReadOnly = {"service_mask"};
// An empty list with a name and a lasting place, since SettingsRecord holds a reference and not a
// copy.
const std::vector<std::string_view> kNothingReadOnly;

// The lambda adapts ftp_set(), which takes the notice by pointer, to the reference in the
// signature of `store`. The form id must differ from the other ids used as refusal keys in this
// view, "ftp" and the "option-" ones.
const SettingsRecord kFtpRecord = {
    "ftp-record", "/ftp", qeloctl::ftp_show,
    [](std::span<const qeloctl::Assignment> changes, std::string &notice) { return qeloctl::ftp_set(changes, &notice); },
    "FTP settings stored.", kFtpReadOnly, qeloctl::ftp_refused_fields,
    qeloctl::ftp_field_words};

// The store lambda ignores its second parameter, so store_record() finds an empty notice and shows
// the fixed sentence alone.
const SettingsRecord kTftpSettings = {
    "tftp-settings", "/tftp", qeloctl::tftp_show,
    [](std::span<const qeloctl::Assignment> changes, std::string &) { return qeloctl::tftp_set(changes); },
    "TFTP settings stored; the server file is written anew.", kNothingReadOnly, qeloctl::tftp_refused_fields,
    qeloctl::tftp_field_words};

void option_row(Html &html, const Visit &visit, const qeloctl::NamedFieldWords &named,
                const std::optional<Refusal> &refusal) {
    const std::string_view name = named.name;
    // option_form() builds the same "option-" id when a post is refused. The two must stay alike,
    // or the refusal would find no row to be shown in.
    const std::string form_id = "option-" + std::string(name);
    const std::string input_id = form_id + "-value";
    // Each option is read by a call of its own, so a failure costs one row and the rest of the
    // table is still usable.
    const Outcome option = qeloctl::ftp_option_get(name);
    const std::string_view refused = message_for(refusal, form_id);
    html.open("tr")
        .open("th")
        .element("label", named.words.label, {{"for", input_id}})
        .element("span", name, {{"class", "key"}})
        .close("th")
        .open("td");
    if (option.status != qeloctl::kOk) {
        // The row is finished here in full, with its open cell closed, because the following rows
        // are written into the same table.
        error_line(html, option.error);
        html.close("td").close("tr");
        return;
    }
    const Json &value = option.json["value"];
    // After a refusal the text typed comes back in place of the stored value. A message that is
    // not empty implies a refusal with posted values, so the dereference holds.
    const std::string shown = refused.empty() ? form_text(value) : std::string(field(*refusal->posted, "value"));
    html.open("form", {{"method", "post"}, {"action", "/ftp/option"}, {"id", form_id}, {"class", "inline"}})
        .raw(csrf_field(visit.session));
    // Every row posts to the same path, and this field tells ftp_option_post() which option is
    // meant. The input itself is named "value" in each row.
    hidden(html, "name", name);
    if (value.is_boolean())
        html.select(input_id, "value", {"yes", "no"}, shown);
    else
        html.empty("input", {{"id", input_id}, {"name", "value"}, {"value", shown}, {"aria-describedby", input_id + "-help"}});
    if (!named.words.unit.empty())
        html.element("span", named.words.unit, {{"class", "unit"}});
    html.element("button", "Store", {{"type", "submit"}})
        .element("span", named.words.help, {{"class", "help"}, {"id", input_id + "-help"}})
        .close("form")
        .close("td")
        .open("td", {{"class", "message"}});
    error_line(html, refused);
    html.close("td").close("tr");
}

Answer ftp_view(const Visit &visit, const std::optional<Refusal> &refusal) {
    Html html;
    // Three kinds of refusal meet in this view: "ftp" is shown here, "ftp-record" inside the
    // settings form, and "option-NAME" in the row of that option.
    error_line(html, message_for(refusal, "ftp"));
    record_section(html, visit, kFtpRecord, "Settings record", refusal);

    html.open("section", {{"id", "ftp-options"}}).element("h2", "Single options");
    html.open("table", {{"class", "record"}}).open("tbody");
    for (const qeloctl::NamedFieldWords &named : qeloctl::ftp_option_words())
        option_row(html, visit, named, refusal);
    html.close("tbody").close("table").close("section");

    outcome_section(html, "Default passive port range", qeloctl::ftp_pasv_range(), "ftp-pasv-range");
    html.element("p", "Passive transfers use this range when the lowest and the highest passive port of the "
                      "settings above are both 0. It follows the platform's connection count.",
                 {{"class", "hint"}});
    outcome_section(html, "Shares offered", qeloctl::ftp_shares(), "ftp-shares");
    return view_answer(visit, "FTP", "/ftp", html);
}

Answer ftp_view_get(const Visit &visit) { return ftp_view(visit, refusal_in(visit)); }

Answer ftp_record_post(const Visit &visit) { return store_record(visit, kFtpRecord); }

// The form of the option `name`, where its refusal is shown; "ftp", the
// top of the view, for a name that is no option.
std::string option_form(std::string_view name) {
    const std::span<const qeloctl::NamedFieldWords> options = qeloctl::ftp_option_words();
    const bool known = std::any_of(options.begin(), options.end(),
                                   [name](const qeloctl::NamedFieldWords &option) { return option.name == name; });
    return known ? "option-" + std::string(name) : "ftp";
}

Answer ftp_option_post(const Visit &visit) {
    // The name comes from the post and may be none of the known options. If the command refuses
    // it, option_form() sends the message to the top of the view, as no row exists for it.
    const std::string_view name = field(visit.form, "name");
    return after_change(visit, qeloctl::ftp_option_set(name, field(visit.form, "value")),
                        option_form(name), "/ftp", "Option " + std::string(name) + " stored.");
}

// --------------------------------------------------------------- chroot

constexpr std::size_t kLinesPerPage = 100;
// Both the limit of one page of home users and the step back of its "Earlier users" link.
constexpr std::size_t kHomeUsersPerPage = 50;
// How many of the rules a confirmation names before "and N more".
constexpr std::size_t kRulesNamed = 20;

// One detail of a finding in words: an account as "user 1005", the line
// that wins as "line 2", anything else as its text.
std::string finding_detail(std::string_view name, const Json &value) {
    // An account is expected as an object with "kind" and "id"; given as anything else it falls
    // through to the plain form "account: TEXT". Missing members are replaced by defaults.
    if (name == "account" && value.is_object())
        return "account: " + value.value("kind", "") + " " + cell_text(value.value("id", Json()));
    if (name == "shadowed_by")
        return "shadowed by line " + cell_text(value);
    return std::string(name) + ": " + cell_text(value);
}

// "kind; detail; detail" for a finding of chroot_check.
std::string finding_text(const Json &finding) {
    std::string text = finding.value("kind", "");
    for (const auto &[name, value] : finding.items()) {
        if (name == "kind" || name == "line_number" || name == "line")
            continue;
        text += "; " + finding_detail(name, value);
    }
    return text;
}

// The findings of chroot_check by line number; `error` set when the check
// could not read what it needs.
std::map<std::size_t, std::vector<std::string>> findings_by_line(std::string &error, std::size_t &count) {
    std::map<std::size_t, std::vector<std::string>> by_line;
    const Outcome check = qeloctl::chroot_check();
    // The presence of "findings" decides, not the status, so a result that carries findings is
    // shown whatever status came with it. On failure `count` is left as the caller set it.
    if (!check.json.contains("findings")) {
        error = check.error;
        return by_line;
    }
    // Several findings on one line are gathered under its number, in the order of the check.
    for (const Json &finding : check.json["findings"])
        by_line[finding.value("line_number", std::size_t{0})].push_back(finding_text(finding));
    count = check.json["findings"].size();
    return by_line;
}

std::size_t page_start(const Visit &visit) {
    const std::optional<uint32_t> first = qeloctl::parse_uint32(field(visit.query, "first"));
    return first ? *first : 0;
}

// `findings` is null both when the check was not asked for and when it has nothing on this line;
// the row looks the same in either case.
void rule_line_row(Html &html, const Visit &visit, const qeloctl::RuleFileLine &line,
                   const std::vector<std::string> *findings) {
    html.open("tr", findings ? std::initializer_list<Attribute>{{"class", "finding"}}
                             : std::initializer_list<Attribute>{});
    html.element("td", std::to_string(line.number), {{"class", "number"}})
        .open("td")
        .element("code", line.text)
        .close("td")
        .open("td");
    if (findings) {
        html.open("ul", {{"class", "findings"}});
        for (const std::string &finding : *findings)
            html.element("li", finding);
        html.close("ul");
    }
    html.close("td").open("td");
    // Only a line that is a rule has an account to delete by, so other lines get an empty cell.
    // The button posts the account and not the line: it covers all rules of that uid or gid, and
    // chroot_delete_post() lists them before it removes them.
    if (line.is_rule) {
        const std::string id = std::to_string(line.id);
        const std::string_view by = line.for_user ? "uid" : "gid";
        button_form(html, visit.session, "/chroot/delete", {{"by", by}, {"id", id}},
                    "Delete the rules of " + std::string(by) + " " + id);
    }
    html.close("td").close("tr");
}

// The link to the rule file's page from line `first`, the check's
// findings shown when `check`.
std::string rules_link(std::size_t first, bool check) {
    // The check's state travels in the link, so paging does not switch the findings off.
    // rules_link(100, true) gives "/chroot?first=100&check=1#chroot-rules"; the fragment brings
    // the browser back to this section.
    return "/chroot?first=" + std::to_string(first) + (check ? "&check=1" : "") + "#chroot-rules";
}

void rule_file_section(Html &html, const Visit &visit) {
    html.open("section", {{"id", "chroot-rules"}}).element("h2", "Rule file /usr/qelo/etc/ftpchrootrule.conf");
    const std::size_t first = page_start(visit);
    // The check reads every rule and every account: it runs when asked.
    const bool check = field(visit.query, "check") == "1";
    std::string check_error;
    std::size_t finding_count = 0;
    const auto findings = check ? findings_by_line(check_error, finding_count)
                                : std::map<std::size_t, std::vector<std::string>>();
    error_line(html, check_error);
    // The count is shown only if the check itself went through; otherwise the zero it started with
    // would read as "no findings".
    if (check && check_error.empty())
        html.element("p", finding_count == 0 ? std::string("Check: no findings.")
                                             : "Check: " + std::to_string(finding_count) + " findings.",
                     {{"class", finding_count == 0 ? "badge clean" : "badge warning"}});
    // Switches the check on or off while staying on the same page of the file.
    html.element("a", check ? "Hide the check's findings" : "Check the rules (findings beside their lines)",
                 {{"href", rules_link(first, !check)}});
    std::size_t lines = 0;
    html.open("div", {{"class", "scroll"}})
        .open("table", {{"class", "rules"}})
        .raw("<thead><tr><th scope=\"col\">Line</th><th scope=\"col\">Rule</th><th scope=\"col\">Findings</th>"
             "<th scope=\"col\">Change</th></tr></thead>")
        .open("tbody");
    std::string error;
    const bool read = qeloctl::for_each_rule_line(
        [&](const qeloctl::RuleFileLine &line) {
            // Lines before the page are read past; the reading stops
            // after its last.
            if (line.number > first) {
                // Looked up by line number for the lines of this page; findings on other pages are
                // counted in the summary above but not drawn here.
                const auto found = findings.find(line.number);
                rule_line_row(html, visit, line, found == findings.end() ? nullptr : &found->second);
            }
            // Taken from every line read, the skipped ones too, so the total is known even when no
            // line falls on the page asked for.
            lines = line.file_lines;
            return line.number < first + kLinesPerPage;
        },
        error);
    html.close("tbody").close("table").close("div");
    // A false result counts as a failure when a message comes with it; false without a message is
    // not treated as an error, since the callback itself ends the reading early.
    if (!read && !error.empty())
        error_line(html, error);
    else if (lines == 0)
        html.element("p", "The rule file holds no lines.");
    else
        html.element("p", "Lines " + std::to_string(std::min(first + 1, lines)) + " to " +
                              std::to_string(std::min(first + kLinesPerPage, lines)) + " of " +
                              std::to_string(lines) + ".");
    html.open("nav", {{"aria-label", "rule file pages"}, {"class", "pages"}});
    // The offset is unsigned, so it is compared before the subtraction: from 40 the link goes to 0
    // and not to a huge number. From 250 it goes to 150.
    if (first > 0)
        html.element("a", "Earlier lines", {{"href", rules_link(first > kLinesPerPage ? first - kLinesPerPage : 0, check)}});
    // The link appears while lines remain past this page. In a file of 250 lines, first=100 offers
    // 200, and first=200 offers nothing more because 300 is past the end.
    if (first + kLinesPerPage < lines)
        html.element("a", "Later lines", {{"href", rules_link(first + kLinesPerPage, check)}});
    html.close("nav").close("section");
}

void labelled_input(Html &html, std::string_view id, std::string_view name, std::string_view label,
                    std::string_view value) {
    html.element("label", label, {{"for", id}}).empty("input", {{"id", id}, {"name", name}, {"value", value}});
}

void add_rule_section(Html &html, const Visit &visit, const std::optional<Refusal> &refusal) {
    const std::string_view refused = message_for(refusal, "chroot-add");
    const Fields none;
    // `shown` is a reference, so the empty set of fields needs a name that outlives it. With it,
    // the inputs below read from one source whether or not a refusal is being shown again.
    const Fields &shown = refused.empty() ? none : *refusal->posted;
    html.open("section", {{"id", "chroot-add-section"}}).element("h2", "Add a rule");
    error_line(html, refused);
    html.open("form", {{"method", "post"}, {"action", "/chroot/add"}, {"id", "chroot-add"}, {"class", "fields"}})
        .raw(csrf_field(visit.session));
    html.element("label", "Kind", {{"for", "chroot-add-kind"}})
        .select("chroot-add-kind", "kind", {"user", "group"}, field(shown, "kind"));
    labelled_input(html, "chroot-add-account", "account", "Account (name or id)", field(shown, "account"));
    labelled_input(html, "chroot-add-target", "target", "Target (/SHARE/PATH, /home for the home)",
                   field(shown, "target"));
    html.element("label", "Place", {{"for", "chroot-add-place"}})
        .select("chroot-add-place", "place", {"last", "first"}, field(shown, "place"));
    html.element("button", "Add", {{"type", "submit"}}).close("form").close("section");
}

// A home rule's user: its uid and its name ("" when no account has it).
struct HomeUser {
    uint32_t uid;
    std::string name;
};

// The users of the home rules whose name or uid holds `search` (all when
// it is empty), in rule file order, from the `first` on, at most `limit`;
// `count` gets how many there are in all.
std::vector<HomeUser> home_users(std::string_view search, std::size_t first, std::size_t limit, std::size_t &count,
                                 std::string &error) {
    // `names` holds views of the account names, so this object has to stay alive as long as the
    // map is used.
    const qeloctl::AccountFiles accounts;
    std::unordered_map<uint32_t, std::string_view> names;
    // emplace() keeps the first entry of a uid: when two accounts share uid 1000, the one listed
    // earlier gives the name.
    for (const qeloctl::UserEntry &user : accounts.users())
        names.emplace(user.uid, user.name);
    std::vector<HomeUser> users;
    count = 0;
    const bool read = qeloctl::for_each_rule_line(
        [&](const qeloctl::RuleFileLine &line) {
            // A home rule is a rule for a user whose target is exactly "/home"; group rules and
            // longer paths are left out. Returning true here means go on with the next line, not
            // that the line was accepted.
            if (!line.is_rule || !line.for_user || line.target != "/home")
                return true;
            const auto named = names.find(line.id);
            const std::string_view name = named == names.end() ? std::string_view() : named->second;
            // Both tests look for a part of the text, and the name's case matters. Searching "100"
            // finds uid 1005 as well as an account called "lab100".
            if (!search.empty() && name.find(search) == std::string_view::npos &&
                std::to_string(line.id).find(search) == std::string::npos)
                return true;
            // Before it is raised, `count` is the position of this match, starting at 0. With
            // first=50 and limit=50 the matches 50 to 99 are kept.
            if (count >= first && users.size() < limit)
                users.push_back({line.id, std::string(name)});
            // Matches beyond the page are counted too, which is why the callback never stops the
            // reading: the caller needs the total for its heading and for the "Later users" link.
            ++count;
            return true;
        },
        error);
    // Leaves one thing to test: `error` is empty exactly when the file was read. A failure that
    // brought no message gets a general one, so that it cannot pass for an empty list.
    if (read)
        error.clear();
    else if (error.empty())
        error = "cannot read the rule file";
    return users;
}

std::string home_user_text(const HomeUser &user) {
    return user.name.empty() ? "uid " + std::to_string(user.uid) + " (no such user)"
                             : user.name + " (uid " + std::to_string(user.uid) + ")";
}

void home_users_list(Html &html, const Visit &visit) {
    const std::string_view search = field(visit.query, "home");
    // The home list has its own offset, "home_first", apart from the rule file's "first", since
    // both lists are on the same page. A value that does not parse starts at the beginning.
    const std::optional<uint32_t> asked = qeloctl::parse_uint32(field(visit.query, "home_first"));
    const std::size_t first = asked ? *asked : 0;
    std::size_t count = 0;
    std::string error;
    const std::vector<HomeUser> users = home_users(search, first, kHomeUsersPerPage, count, error);
    // A GET form, because searching changes nothing; the search ends up in the address, where a
    // reload or a paging link can repeat it.
    html.open("form", {{"method", "get"}, {"action", "/chroot"}, {"class", "fields"}, {"role", "search"}});
    labelled_input(html, "chroot-home-search", "home", "Find a user of the home list", search);
    html.element("button", "Find", {{"type", "submit"}}).close("form");
    // A listing that failed shows its failure, never "no user".
    if (!error.empty()) {
        error_line(html, error);
        return;
    }
    // `count` covers every match, not just this page, so zero means that nobody matches. The two
    // texts tell an empty home list from a search that found no one.
    if (count == 0) {
        html.element("p", search.empty() ? std::string("No user has a home rule.")
                                         : "No user of the home list matches " + qeloctl::quoted_value(search) + ".",
                     {{"id", "chroot-home-users"}});
        return;
    }
    // With 120 matches and a page of 50 this reads "120 users confined to their homes, 50 shown:";
    // when all fit on the page, the second part is left out.
    html.element("p", std::to_string(count) + (count == 1 ? " user" : " users") + " confined to their homes" +
                          (count > users.size() ? ", " + std::to_string(users.size()) + " shown:" : ":"),
                 {{"id", "chroot-home-users"}});
    html.open("ul", {{"class", "home-users"}});
    for (const HomeUser &user : users) {
        html.open("li").element("span", home_user_text(user));
        // The form posts the uid even when a name is shown, so a rule whose account no longer
        // exists can be removed as well. The question that follows lists every user rule of that
        // uid, whatever its target.
        button_form(html, visit.session, "/chroot/delete", {{"by", "uid"}, {"id", std::to_string(user.uid)}},
                    "Remove " + (user.name.empty() ? "uid " + std::to_string(user.uid) : user.name));
        html.close("li");
    }
    html.close("ul");
    // The search is free text, and a '&' or '#' in it would cut the link short unless it is
    // encoded. Both paging links start with this text and add their own offset.
    const std::string more = "/chroot?home=" + httplib::detail::encode_query_param(std::string(search)) +
                             "&home_first=";
    html.open("nav", {{"aria-label", "home list pages"}, {"class", "pages"}});
    if (first > 0)
        html.element("a", "Earlier users",
                     {{"href", more + std::to_string(first > kHomeUsersPerPage ? first - kHomeUsersPerPage : 0) +
                                   "#chroot-home-section"}});
    // Uses the number of users really shown, not the page size. With 120 matches, first=50 shows
    // 50 and links to 100; there the last 20 are shown, 120 is reached and the link is gone.
    if (first + users.size() < count)
        html.element("a", "Later users", {{"href", more + std::to_string(first + users.size()) + "#chroot-home-section"}});
    html.close("nav");
}

void home_list_section(Html &html, const Visit &visit, const std::optional<Refusal> &refusal) {
    html.open("section", {{"id", "chroot-home-section"}}).element("h2", "Users confined to their homes");
    home_users_list(html, visit);

    // The two forms of this section have separate refusal ids, so a refused addition does not fill
    // the list below, nor the other way round. The matching ids are those given by
    // chroot_home_add_post() and chroot_home_post().
    const std::string_view add_refused = message_for(refusal, "chroot-home-add");
    error_line(html, add_refused);
    html.open("form", {{"method", "post"}, {"action", "/chroot/home/add"}, {"id", "chroot-home-add"},
                       {"class", "fields"}})
        .raw(csrf_field(visit.session));
    labelled_input(html, "chroot-home-add-user", "user", "Add a user to the home list",
                   add_refused.empty() ? std::string_view() : field(*refusal->posted, "user"));
    html.element("button", "Add", {{"type", "submit"}}).close("form");

    const std::string_view refused = message_for(refusal, "chroot-home");
    error_line(html, refused);
    html.open("form", {{"method", "post"}, {"action", "/chroot/home"}, {"id", "chroot-home"}, {"class", "fields"}})
        .raw(csrf_field(visit.session))
        .element("label", "Replace every rule with home rules for these users (one a line or separated by commas)",
                 {{"for", "chroot-home-list"}})
        .element("textarea", refused.empty() ? std::string_view() : field(*refusal->posted, "users"),
                 {{"id", "chroot-home-list"}, {"name", "users"}, {"rows", "3"}})
        .element("button", "Replace every rule…", {{"type", "submit"}})
        .close("form");
    // Carries no field but the token. chroot_clear_post() answers this first post with a question
    // when there are rules to remove.
    button_form(html, visit.session, "/chroot/clear", {}, "Remove every rule…");
    html.close("section");
}

void explain_section(Html &html, const Visit &visit) {
    const std::string_view user = field(visit.query, "explain");
    html.open("section", {{"id", "chroot-explain"}}).element("h2", "Explain a user");
    html.open("form", {{"method", "get"}, {"action", "/chroot"}, {"class", "fields"}});
    labelled_input(html, "chroot-explain-user", "explain", "User", user);
    html.element("button", "Explain", {{"type", "submit"}}).close("form");
    // The explanation is computed only when a user was given, so an ordinary visit of the page
    // does not pay for it. The question is a GET like the search above and changes nothing.
    if (!user.empty()) {
        const Outcome explained = qeloctl::chroot_explain(user);
        html.open("div", {{"id", "chroot-explain-result"}});
        if (explained.status == qeloctl::kOk)
            json_view(html, explained.json);
        else
            error_line(html, explained.error);
        html.close("div");
    }
    html.close("section");
}

Answer chroot_view(const Visit &visit, const std::optional<Refusal> &refusal) {
    Html html;
    // Shows the refusals filed under "chroot", those of deleting and of clearing, which have no
    // input of their own to stand beside. The other sections pick out theirs by their form's id.
    error_line(html, message_for(refusal, "chroot"));
    rule_file_section(html, visit);
    add_rule_section(html, visit, refusal);
    home_list_section(html, visit, refusal);
    explain_section(html, visit);
    return view_answer(visit, "Chroot rules", "/chroot", html);
}

Answer chroot_view_get(const Visit &visit) { return chroot_view(visit, refusal_in(visit)); }

Answer chroot_add_post(const Visit &visit) {
    const Outcome added = qeloctl::chroot_add(field(visit.form, "kind"), field(visit.form, "account"),
                                              field(visit.form, "target"), field(visit.form, "place"));
    // The notice quotes the rule from the command's result rather than from the posted fields, for
    // example "Rule group:100:/Public added.", followed by the command's remark if it made one.
    return after_change(visit, added, "chroot-add", "/chroot",
                        "Rule " + added.json.value("rule", "") + " added." + remark(added));
}

// The words of a list field: split at line ends and commas, blanks around
// each taken off, empty ones left out.
std::vector<std::string> list_items(std::string_view text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // `start` may equal the size once, after a trailing separator; substr() allows that and gives
    // an empty piece, which is dropped. The pass that reaches the end sets `start` to size + 1 and
    // so ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(",\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view item = text.substr(start, end - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        // A line end of "\r\n" is two separators with nothing between them, so empty pieces are
        // normal input. The text "alice, bob\r\n" gives "alice" and "bob": the blank is trimmed
        // and the two empty pieces go.
        if (!item.empty())
            items.emplace_back(item);
        start = end + 1;
    }
    return items;
}

// Any other word, an empty one included, gives nullopt, which chroot_delete_post() turns into a
// refusal.
std::optional<qeloctl::DeleteBy> delete_by(std::string_view word) {
    if (word == "uid")
        return qeloctl::DeleteBy::Uid;
    if (word == "gid")
        return qeloctl::DeleteBy::Gid;
    return std::nullopt;
}

// --------------------------------------------------- asking first

// What a confirmation asks: the question, the rules that would go, and the
// form that does it when confirmed.
struct Confirmation {
    std::string question;
    std::vector<std::string> rules;  // the first kRulesNamed of them
    // Counts all the rules that would go, also those beyond the list above; the difference becomes
    // the "and N more" line.
    std::size_t rule_count = 0;
    // A view, so it must refer to text that lasts until the page is built; the handlers give
    // string literals.
    std::string_view action;
    // The handler's own fields as they were first posted. The token and "confirm" are not among
    // them, as confirmation_page() adds both.
    std::vector<std::pair<std::string, std::string>> fields;  // posted again, with confirm=yes
    std::string button;
};

// The page that asks before a change removes rules; it works without
// JavaScript: confirming posts the same change again with confirm=yes.
Answer confirmation_page(const Visit &visit, const Confirmation &confirmation) {
    Html html;
    html.open("section", {{"id", "confirm"}}).element("p", confirmation.question, {{"class", "question"}});
    if (!confirmation.rules.empty()) {
        html.open("ul", {{"class", "doomed"}});
        for (const std::string &rule : confirmation.rules)
            html.open("li").element("code", rule).close("li");
        // With 25 rules, the 20 named ones are followed by "and 5 more".
        if (confirmation.rule_count > confirmation.rules.size())
            html.element("li", "and " + std::to_string(confirmation.rule_count - confirmation.rules.size()) + " more");
        html.close("ul");
    }
    html.open("form", {{"method", "post"}, {"action", confirmation.action}, {"id", "confirm-form"}, {"class", "inline"}})
        .raw(csrf_field(visit.session));
    // The fields go back unchanged to the same handler, so the second post takes the same way
    // through it as the first, except that confirmed() now holds and the change is made.
    for (const auto &[name, value] : confirmation.fields)
        hidden(html, name, value);
    hidden(html, "confirm", "yes");
    html.element("button", confirmation.button, {{"type", "submit"}, {"class", "danger"}})
        .close("form")
        .element("a", "Cancel", {{"href", "/chroot"}, {"class", "cancel"}})
        .close("section");
    // The path stays "/chroot", so the navigation still marks the view that the question came
    // from.
    return view_answer(visit, "Confirm", "/chroot", html);
}

// Anything but "yes", a missing field included, leads to the question first.
bool confirmed(const Visit &visit) { return field(visit.form, "confirm") == "yes"; }

std::string rules_word(std::size_t count) { return std::to_string(count) + (count == 1 ? " rule" : " rules"); }

// The rules of the rule file that `keep` selects: the first kRulesNamed,
// and how many in all.  False with `error` when the file cannot be read.
bool rules_where(const std::function<bool(const qeloctl::RuleFileLine &)> &keep, Confirmation &confirmation,
                 std::string &error) {
    const bool read = qeloctl::for_each_rule_line(
        [&](const qeloctl::RuleFileLine &line) {
            // Lines that are not rules are skipped before `keep` is asked, so the predicates need
            // not test for them.
            if (line.is_rule && keep(line)) {
                if (confirmation.rules.size() < kRulesNamed)
                    confirmation.rules.emplace_back(line.text);
                // Raised outside the limit test, and the callback goes on to the end of the file:
                // the question must state the full number, not the number listed.
                ++confirmation.rule_count;
            }
            return true;
        },
        error);
    return read;
}

// "uid 1000 (alice)" for the confirmation and the notice.
std::string account_words(qeloctl::DeleteBy by, const std::vector<std::string> &ids) {
    // The ids are joined as they were posted: "1000" and "1001" by uid give "uid 1000, 1001".
    std::string words = by == qeloctl::DeleteBy::Uid ? "uid " : "gid ";
    for (std::size_t i = 0; i < ids.size(); ++i)
        words += (i == 0 ? "" : ", ") + ids[i];
    return words;
}

Answer chroot_delete_post(const Visit &visit) {
    const std::optional<qeloctl::DeleteBy> by = delete_by(field(visit.form, "by"));
    const std::vector<std::string> ids = list_items(field(visit.form, "id"));
    // Has to come before `by` is dereferenced below. The refusal goes to the top of the view,
    // because the buttons that post here have no place for a message.
    if (!by)
        return after_change(visit, qeloctl::refused("by: uid or gid"), "chroot", "/chroot", "");
    const std::string accounts = account_words(*by, ids);
    if (!confirmed(visit)) {
        Confirmation confirmation;
        std::string error;
        const bool for_user = *by == qeloctl::DeleteBy::Uid;
        const bool read = rules_where(
            [&](const qeloctl::RuleFileLine &line) {
                // Kind and id must both match, since uid 100 and gid 100 are different accounts.
                // The rule's id is written in decimal to compare it with the posted text.
                return line.for_user == for_user &&
                       std::find(ids.begin(), ids.end(), std::to_string(line.id)) != ids.end();
            },
            confirmation, error);
        // Nothing to remove, or a list that cannot be read: the command
        // says so itself.
        if (read && confirmation.rule_count > 0) {
            confirmation.question = "Delete the " + rules_word(confirmation.rule_count) + " of " + accounts +
                                    " from the rule file?";
            confirmation.action = "/chroot/delete";
            // The original text is posted again, not the split list, so the confirming post is
            // split by list_items() in just the same way.
            confirmation.fields = {{"by", std::string(field(visit.form, "by"))},
                                   {"id", std::string(field(visit.form, "id"))}};
            confirmation.button = "Delete " + rules_word(confirmation.rule_count);
            return confirmation_page(visit, confirmation);
        }
    }
    long long removed = 0;
    // A statement of its own, so that `removed` is set before the notice reads it: the arguments
    // of one call have no fixed order. The number is the one the command reports now, which may
    // differ from the question if the file changed in between.
    const Outcome deleted = qeloctl::chroot_delete(*by, ids, &removed);
    return after_change(visit, deleted, "chroot", "/chroot",
                        removed == 0 ? "No rule of " + accounts + ": nothing deleted."
                                     : rules_word(static_cast<std::size_t>(removed)) + " of " + accounts +
                                           " deleted." + remark(deleted));
}

Answer chroot_home_post(const Visit &visit) {
    const std::vector<std::string> users = list_items(field(visit.form, "users"));
    const std::string names = cell_text(Json(users));
    if (!confirmed(visit) && !users.empty()) {
        Confirmation confirmation;
        std::string error;
        // Every rule is selected, as the new list replaces them all. Unlike deleting and clearing,
        // this asks even when the file holds no rule; if the file cannot be read, the command is
        // run and its outcome shown.
        if (rules_where([](const qeloctl::RuleFileLine &) { return true; }, confirmation, error)) {
            confirmation.question = "Replace every rule of the rule file (" + rules_word(confirmation.rule_count) +
                                    ") with home rules for " + names + "?";
            confirmation.action = "/chroot/home";
            confirmation.fields = {{"users", std::string(field(visit.form, "users"))}};
            confirmation.button = "Replace " + rules_word(confirmation.rule_count);
            return confirmation_page(visit, confirmation);
        }
    }
    long long removed = 0;
    return after_change(visit, qeloctl::chroot_set_home(users, &removed), "chroot-home", "/chroot",
                        "Every rule replaced (" + std::to_string(removed) + " removed) with home rules for " + names +
                            ".");
}

Answer chroot_home_add_post(const Visit &visit) {
    const std::string_view user = field(visit.form, "user");
    // The home list is not stored apart: being on it means having a user rule with the target
    // "/home", which is what home_users() looks for. The new rule is placed after the existing
    // ones.
    return after_change(visit, qeloctl::chroot_add("user", user, "/home", qeloctl::RulePlace::Last),
                        "chroot-home-add", "/chroot", std::string(user) + " added to the home list.");
}

Answer chroot_clear_post(const Visit &visit) {
    if (!confirmed(visit)) {
        Confirmation confirmation;
        std::string error;
        // The count is looked at only after a successful reading. With no rule to lose there is
        // nothing to ask, and the command runs at once.
        if (rules_where([](const qeloctl::RuleFileLine &) { return true; }, confirmation, error) &&
            confirmation.rule_count > 0) {
            confirmation.question = "Remove every rule of the rule file (" + rules_word(confirmation.rule_count) +
                                    ")? No user is confined by a rule then.";
            confirmation.action = "/chroot/clear";
            confirmation.button = "Remove " + rules_word(confirmation.rule_count);
            return confirmation_page(visit, confirmation);
        }
    }
    long long removed = 0;
    const Outcome cleared = qeloctl::chroot_clear(&removed);
    return after_change(visit, cleared, "chroot", "/chroot",
                        removed == 0 ? std::string("The rule file held no rule: nothing removed.")
                                     : "Every rule removed (" + rules_word(static_cast<std::size_t>(removed)) + ").");
}

// ----------------------------------------------------------------- SFTP

Answer sftp_view(const Visit &visit, const std::optional<Refusal> &refusal) {
    Html html;
    error_line(html, message_for(refusal, "sftp"));
    outcome_section(html, "Settings", qeloctl::sftp_show(), "sftp-settings");
    outcome_section(html, "Status", qeloctl::sftp_status(), "sftp-status");
    button_form(html, visit.session, "/sftp/hup", {}, "Make the SSH daemon reload its SFTP side");
    return view_answer(visit, "SFTP", "/sftp", html);
}

Answer sftp_view_get(const Visit &visit) { return sftp_view(visit, refusal_in(visit)); }

// The notice says what came of the reload ("reloaded", "not running"); a
// refused configuration is shown as the failure it is.
Answer sftp_hup_post(const Visit &visit) {
    const Outcome outcome = qeloctl::sftp_hup();
    // The key is tested first because a refused outcome may lack it; the empty text used then ends
    // up in a notice that is not shown.
    const std::string result = outcome.json.contains("result") ? outcome.json["result"].get<std::string>() : "";
    return after_change(visit, outcome, "sftp", "/sftp", "SFTP reload: " + result + ".");
}

// ----------------------------------------------------------------- TFTP

Answer tftp_view(const Visit &visit, const std::optional<Refusal> &refusal) {
    Html html;
    record_section(html, visit, kTftpSettings, "Settings", refusal);
    const Outcome file = qeloctl::tftp_server_file();
    html.open("section", {{"id", "tftp-server-file"}}).element("h2", "Server file /etc/opentftp.ini");
    // Three cases in a fixed order: the command failed, it succeeded but there is no file yet, or
    // there is text to show. A missing file is an ordinary state before the first store and not an
    // error.
    if (file.status != qeloctl::kOk)
        error_line(html, file.error);
    else if (!file.json.value("exists", false))
        html.element("p", "Not written yet: storing the settings writes it.");
    else
        html.element("pre", file.text, {{"id", "tftp-preview"}});
    html.close("section");
    return view_answer(visit, "TFTP", "/tftp", html);
}

Answer tftp_view_get(const Visit &visit) { return tftp_view(visit, refusal_in(visit)); }

Answer tftp_post(const Visit &visit) { return store_record(visit, kTftpSettings); }

// ------------------------------------------------------------- services

void service_row(Html &html, const Visit &visit, std::string_view service) {
    // The state is asked for at each view, one call for each service, so a service whose status
    // fails does not hide the others.
    const Outcome status = control_service(service, "status");
    html.open("tr", {{"data-service", service}}).element("th", service, {{"scope", "row"}});
    if (status.status == qeloctl::kOk) {
        for (const char *state : {"enabled", "running"}) {
            // A state that the answer lacks is shown as "no".
            const bool on = status.json.value(state, false);
            html.open("td", {{"data-field", state}})
                .element("span", on ? "yes" : "no", {{"class", on ? "badge on" : "badge off"}})
                .close("td");
        }
    } else {
        // One cell across two columns stands in for both state cells, which keeps the buttons
        // under their heading.
        html.open("td", {{"colspan", "2"}});
        error_line(html, status.error);
        html.close("td");
    }
    html.open("td");
    // All actions are offered whatever the state is, so that a service whose status cannot be read
    // can still be controlled.
    for (std::string_view action : kServiceActions)
        button_form(html, visit.session, "/services", {{"service", service}, {"action", action}},
                    std::string(action));
    html.close("td").close("tr");
}

Answer services_view(const Visit &visit, const std::optional<Refusal> &refusal) {
    Html html;
    // The buttons of all rows share the one refusal id "services", so a failed action is reported
    // above the table and not in its row.
    error_line(html, message_for(refusal, "services"));
    html.open("div", {{"class", "scroll"}}).open("table", {{"class", "services"}, {"id", "services"}})
        .raw("<thead><tr><th scope=\"col\">Service</th><th scope=\"col\">Enabled</th>"
             "<th scope=\"col\">Running</th><th scope=\"col\">Control</th></tr></thead>")
        .open("tbody");
    for (std::string_view service : kConsoleServices)
        service_row(html, visit, service);
    html.close("tbody").close("table").close("div");
    return view_answer(visit, "Services", "/services", html);
}

Answer services_view_get(const Visit &visit) { return services_view(visit, refusal_in(visit)); }

Answer services_post(const Visit &visit) {
    const Outcome done = control_service(field(visit.form, "service"), field(visit.form, "action"));
    std::string notice = done.text;
    // The command's text is made for a terminal and may end in line ends; these are taken off
    // before it serves as the notice. Line ends inside the text stay.
    while (!notice.empty() && notice.back() == '\n')
        notice.pop_back();
    return after_change(visit, done, "services", "/services", notice);
}

// -------------------------------------------------------------- changes

constexpr std::size_t kRecentChanges = 100;

// Takes no refusal, since nothing on this view can be posted and so nothing is sent back to it.
Answer audit_view_get(const Visit &visit) {
    Html html;
    html.open("section", {{"id", "audit"}}).element("h2", "Recent changes, the newest first");
    std::vector<std::string> lines;
    std::string error;
    if (!qeloctl::recent_audit_lines(kRecentChanges, lines, error)) {
        error_line(html, error);
    } else if (lines.empty()) {
        html.element("p", "No change has been recorded yet.");
    } else {
        html.open("ol", {{"class", "audit"}});
        // The list is walked from its end, which puts the last line returned at the top, as the
        // heading promises.
        for (auto line = lines.rbegin(); line != lines.rend(); ++line)
            html.open("li").element("code", *line).close("li");
        html.close("ol");
    }
    html.element("p", "Every change made here or with qeloftpctl is recorded in /var/log/qelo/audit.log and in "
                      "the system log.",
                 {{"class", "hint"}});
    html.close("section");
    return view_answer(visit, "Changes", "/audit", html);
}

// The paths here and the actions written in the forms above must agree: a form whose path is
// missing from the Post entries would reach no handler. "/ftp", "/tftp" and "/services" stand
// twice and are told apart by the method. Post handlers redirect to a Get path, except when they
// answer with a confirmation page.
constexpr Route kViewRoutes[] = {
    {Method::Get, "/ftp", ftp_view_get},
    {Method::Post, "/ftp", ftp_record_post},
    {Method::Post, "/ftp/option", ftp_option_post},
    {Method::Get, "/chroot", chroot_view_get},
    {Method::Post, "/chroot/add", chroot_add_post},
    {Method::Post, "/chroot/delete", chroot_delete_post},
    {Method::Post, "/chroot/home", chroot_home_post},
    {Method::Post, "/chroot/home/add", chroot_home_add_post},
    {Method::Post, "/chroot/clear", chroot_clear_post},
    {Method::Get, "/sftp", sftp_view_get},
    {Method::Post, "/sftp/hup", sftp_hup_post},
    {Method::Get, "/tftp", tftp_view_get},
    {Method::Post, "/tftp", tftp_post},
    {Method::Get, "/services", services_view_get},
    {Method::Post, "/services", services_post},
    {Method::Get, "/audit", audit_view_get},
};

}  // namespace

// The span refers to an array at namespace scope, so it stays valid for the whole run of the
// program.
std::span<const Route> view_routes() { return kViewRoutes; }

}  // namespace qeloweb
