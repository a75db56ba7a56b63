/*
 * Gathers everything that decides where an account lands over FTP and SFTP, then reports it as
 * JSON and text. The account's uid and groups select the matching lines of the rule file; they are
 * kept in file order, so the front one is the winner everywhere below. Only that rule is resolved
 * to a directory, while what each server does is worked out separately by confinement_of and
 * sftp_confinement_of. The kept rules point into the list of groups, so that list must stay alive
 * and unchanged until the report is built.
 */
#include "chroot_explain.h"

#include <array>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "chroot_check.h"
#include "command_support.h"
#include "failure.h"
#include "ftp_confinement.h"
#include "served_directory.h"
#include "qeloftp.h"
#include "sftp_server_config.h"
#include "qelosdk.h"

namespace qeloctl {
namespace {

constexpr std::size_t kPathBuffer = 4096;

struct UserFree {
    void operator()(QELOUser *user) const { QELOUserFree(user); }
};

// One of the user's groups, as the platform lists them: the id as decimal
// text (the form a group rule's id is matched in) and the group's name
// ("" when no group has the id).
struct UserGroup {
    std::string id_text;
    uint32_t gid = 0;
    std::string name;
};

// The name of the group `gid`, "" when no group has it; false with `error`
// when the platform cannot tell.
bool group_name(uint32_t gid, std::string &name, std::string &error) {
    QELOGroup *group = nullptr;
    const int result = QELOGroupGetByGID(gid, &group);
    if (result >= 0 && group->pszName != nullptr)
        name = group->pszName;
    QELOGroupFree(group);
    // A gid without a group is an answer, not a failure: name keeps the value the caller passed
    // in, and the result is true. Any other error ends the whole explanation.
    if (result < 0 && TORVCErrGet() != TORV_ERR_NO_SUCH_GROUP) {
        error = platform_failure("cannot look up the group " + std::to_string(gid));
        return false;
    }
    return true;
}

// Appends group by group, so after a failure out may hold the groups read before the failing one;
// chroot_explain then drops them all.
bool user_groups(const std::string &user, std::vector<UserGroup> &out, std::string &error) {
    const PlatformList list(TORVGroupInfoListGet(user.c_str(), 0));
    if (!list) {
        error = platform_failure("cannot list the groups of " + user);
        return false;
    }
    for (int i = 0; i < list->nItem; ++i) {
        UserGroup group;
        group.id_text = TORVCSzListGet(list.get(), i);
        // The text is kept beside the number because group_with_id compares text, while the name
        // lookup and the JSON use the number.
        std::from_chars(group.id_text.data(), group.id_text.data() + group.id_text.size(), group.gid);
        if (!group_name(group.gid, group.name, error))
            return false;
        out.push_back(std::move(group));
    }
    return true;
}

// A rule that names the user or one of the user's groups.
struct NamingRule {
    std::size_t line_number;
    // The line and its target are copied into owned strings, so a kept rule does not depend on the
    // line handed to the callback.
    std::string line;
    bool for_user;
    uint32_t id;
    std::string target;
    // Points into the vector given to naming_rules, which must outlive the rule and not be
    // resized; null for a user rule.
    const UserGroup *group;  // a group rule: the user's group it names
};

// The id is turned into plain decimal and compared as text: 201 matches a group listed as "201",
// but not one listed as "0201".
const UserGroup *group_with_id(const std::vector<UserGroup> &groups, uint32_t id) {
    const std::string text = std::to_string(id);
    for (const UserGroup &group : groups)
        if (group.id_text == text)
            return &group;
    return nullptr;
}

bool naming_rules(uint32_t uid, const std::vector<UserGroup> &groups, std::vector<NamingRule> &out,
                  std::string &error) {
    return for_each_rule_line(
        [&](const RuleFileLine &line) {
            if (!line.is_rule)
                return true;
            // The rule's kind decides what its id is compared with. For uid 1002 in groups 100 and
            // 201, "user:1002:/x" and "group:201:/x" are kept, while "user:201:/x" and
            // "group:300:/x" are dropped.
            const UserGroup *group = line.for_user ? nullptr : group_with_id(groups, line.id);
            if (line.for_user ? line.id == uid : group != nullptr)
                out.push_back({line.number, std::string(line.text), line.for_user, line.id,
                               std::string(line.target), group});
            return true;
        },
        error);
}

std::string names_words(const NamingRule &rule) {
    if (rule.for_user)
        return "uid " + std::to_string(rule.id);
    // The group pointer can be followed without a check, since naming_rules keeps a group rule
    // only when it found the group. Gives, for example, "group media, gid 201".
    return "group " + (rule.group->name.empty() ? std::string("without a name") : rule.group->name) + ", gid " +
           std::to_string(rule.id);
}

Json names_json(const NamingRule &rule) {
    Json names{{"kind", rule.for_user ? "user" : "group"}, {"id", rule.id}};
    if (!rule.for_user)
        names["name"] = rule.group->name;
    return names;
}

// The directory the winning rule resolves to, or why it does not: the
// target refused or the share missing, told before the library is asked,
// which would log the same refusal.
struct Directory {
    std::string path;
    bool home_share = false;
    bool exists = false;
    // When this is set the other fields still hold their defaults, and Report::directory shows the
    // error alone.
    std::string error;
};

// True only for the platform's no-such-share error. Any other lookup failure gives false, so
// resolve goes on to ask the library and reports what that call says.
bool share_missing(std::string_view share) {
    const std::string name(share);
    QELOShare *record = nullptr;
    const bool missing = QELOShareGet(name.c_str(), &record) < 0 && TORVCErrGet() == TORV_ERR_NO_SUCH_SHARE;
    QELOShareFree(record);
    return missing;
}

bool resolve(const std::string &user, const NamingRule &winner, Directory &out, std::string &error) {
    if (const std::optional<std::string_view> reason = refused_target(winner.target)) {
        out.error = "the target is refused: " + std::string(*reason);
        return true;
    }
    const std::string_view share = target_share(winner.target);
    // A target on kHomeShare skips the existence check and goes straight to the library.
    if (share != kHomeShare && share_missing(share)) {
        out.error = "the share " + std::string(share) + " does not exist";
        return true;
    }
    std::array<char, kPathBuffer> path{};
    int home_share = 0;
    // The library is asked by user name, not by rule, so the winner serves only for the two checks
    // above. Success is exactly 0 here, unlike the lookups that fail below 0.
    if (QELOFTPChrootPathGet(user.c_str(), path.data(), static_cast<int>(path.size()), &home_share) != 0) {
        error = library_failure_message("QELOFTPChrootPathGet");
        return false;
    }
    out.path = path.data();
    out.home_share = home_share != 0;
    out.exists = is_directory(out.path);
    return true;
}

// ------------------------------------------------------------ the report

struct ConfinementWords {
    Confinement::Kind kind;
    std::string_view json;
    std::string_view text;
};

// Each text except the first ends with a space, because Report::server appends the directory or
// the reason directly to it.
constexpr std::array<ConfinementWords, 4> kConfinements{{
    {Confinement::kNotConfined, "not_confined", "not confined (user chroot is off)"},
    {Confinement::kRuleDirectory, "rule_directory", "confined to the rule's directory "},
    {Confinement::kHomeDirectory, "home_directory", "confined to the home directory "},
    {Confinement::kRefused, "refused", "refused: "},
}};

const ConfinementWords &words_of(Confinement::Kind kind) {
    for (const ConfinementWords &words : kConfinements)
        if (words.kind == kind)
            return words;
    // Reached only for a kind without a row in the table, which would then read as the first row;
    // a new kind therefore needs its own row.
    return kConfinements[0];
}

// Every section is written to json_ and text_ in the same call, which keeps the two forms in step.
// The text lines appear in the order the methods are called.
class Report {
public:
    Report(const std::string &user, uint32_t uid) {
        json_ = Json{{"user", user}, {"uid", uid}};
        line("user", user);
        line("uid", std::to_string(uid));
    }

    void groups(const std::vector<UserGroup> &groups) {
        Json list = Json::array();
        std::string text;
        for (const UserGroup &group : groups) {
            list.push_back(Json{{"gid", group.gid}, {"name", group.name}});
            // The separator goes before every entry but the first: "everyone (100), media (201)".
            text += (text.empty() ? "" : ", ") + group.name + " (" + group.id_text + ")";
        }
        json_["groups"] = std::move(list);
        line("groups", text);
    }

    void rules(const std::vector<NamingRule> &rules) {
        Json list = Json::array();
        for (const NamingRule &rule : rules) {
            // Compared by address, not by content, so two identical lines in the rule file still
            // give one winner and one shadowed rule.
            const bool wins = &rule == &rules.front();
            Json item{{"line_number", rule.line_number}, {"line", rule.line}, {"names", names_json(rule)},
                      {"target", rule.target}, {"wins", wins}};
            if (!wins)
                item["shadowed_by"] = rules.front().line_number;
            list.push_back(std::move(item));
            line("rule", "line " + std::to_string(rule.line_number) + ": " + rule.line + " (" + names_words(rule) +
                             "): " + (wins ? "wins" : "shadowed by line " + std::to_string(rules.front().line_number)));
        }
        // Without rules the loop writes no text line, so one is added here; the JSON holds an
        // empty array.
        if (rules.empty())
            line("rules", "none");
        json_["rules"] = std::move(list);
    }

    void winner(const std::vector<NamingRule> &rules) {
        if (rules.empty()) {
            json_["winner"] = nullptr;
            line("winner", "none: no rule names the user or one of the user's groups");
            return;
        }
        const NamingRule &first = rules.front();
        const std::string why = std::string("the first rule in file order that names ") +
                                (first.for_user ? "the user" : "one of the user's groups");
        json_["winner"] = Json{{"line_number", first.line_number}, {"why", why}};
        line("winner", "line " + std::to_string(first.line_number) + ": " + why);
    }

    // Handles three states: no rule at all (JSON null and no text line), a rule that does not
    // resolve (the error only), and a resolved path.
    void directory(const std::optional<Directory> &directory) {
        if (!directory) {
            json_["directory"] = nullptr;
            return;
        }
        if (!directory->error.empty()) {
            json_["directory"] = Json{{"error", directory->error}};
            line("directory", "none: " + directory->error);
            return;
        }
        json_["directory"] =
            Json{{"path", directory->path}, {"home_share", directory->home_share}, {"exists", directory->exists}};
        // Reads as "/share/Media/ftp (exists)", or with "(the home share; does not exist)" after
        // the path.
        line("directory", directory->path + (directory->home_share ? " (the home share; " : " (") +
                              (directory->exists ? "exists)" : "does not exist)"));
    }

    // What the server `server` (ftpd, sftpd) does with the account.
    void server(std::string_view server, const Confinement &confinement) {
        const ConfinementWords &words = words_of(confinement.kind);
        Json json{{"confinement", words.json}};
        std::string text(words.text);
        // A refusal carries a reason, the two confined kinds a directory, and an unconfined
        // account neither.
        if (confinement.kind == Confinement::kRefused) {
            json["reason"] = confinement.reason;
            text += confinement.reason;
        } else if (confinement.kind != Confinement::kNotConfined) {
            json["directory"] = confinement.directory;
            text += confinement.directory;
        }
        json_[std::string(server)] = std::move(json);
        line(server, text);
    }

    // Moves both forms out and leaves the report used up, hence the rvalue qualifier: a caller has
    // to write std::move to call it.
    Outcome outcome() && {
        Outcome out;
        out.json = std::move(json_);
        out.text = std::move(text_);
        return out;
    }

private:
    void line(std::string_view name, std::string_view value) {
        // An empty value leaves out the space too, so an account without groups gives "groups:".
        text_ += std::string(name) + ":" + (value.empty() ? "" : " ") + std::string(value) + "\n";
    }

    Json json_;
    std::string text_;
};

}  // namespace

Outcome chroot_explain(std::string_view user_name) {
    const std::string user(user_name);
    QELOUser *found = nullptr;
    // The record gets its owning pointer only after a successful lookup, so the failure path frees
    // it by hand. An unknown name is a usage error; any other failure is kFailed.
    if (QELOUserGet(user.c_str(), &found) < 0) {
        QELOUserFree(found);
        if (TORVCErrGet() == TORV_ERR_NO_SUCH_USER)
            return refused("unknown user '" + user + "'");
        return failed_with(platform_failure("cannot look up the user " + user));
    }
    const std::unique_ptr<QELOUser, UserFree> account(found);
    const uint32_t uid = account->ulUID;

    std::string error;
    std::vector<UserGroup> groups;
    std::vector<NamingRule> rules;
    // The groups must be complete before the rules are read, since the rules are matched against
    // them and keep pointers to them.
    if (!user_groups(user, groups, error) || !naming_rules(uid, groups, rules, error))
        return failed_with(error);

    std::optional<Directory> directory;
    // The emplace runs only when there is a rule, so an empty optional means that no rule names
    // the user.
    if (!rules.empty() && !resolve(user, rules.front(), directory.emplace(), error))
        return failed_with(error);
    Confinement confinement;
    ShareRoots shares;
    if (!confinement_of(user, confinement, error) || !shares.read(error))
        return failed_with(error);
    // Has to come before the SFTP step, which takes this adjusted confinement as its starting
    // point.
    confinement = as_served(shares, std::move(confinement));
    Confinement sftp;
    if (!sftp_confinement_of(user, confinement, sftp, error))
        return failed_with(error);

    // Built only once every lookup has succeeded, so a failure never yields half a report.
    Report report(user, uid);
    report.groups(groups);
    report.rules(rules);
    report.winner(rules);
    report.directory(directory);
    report.server("ftpd", confinement);
    report.server("sftpd", sftp);
    return std::move(report).outcome();
}

}  // namespace qeloctl
