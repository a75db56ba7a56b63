#include "chroot_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <unordered_map>
#include <set>
#include <system_error>
#include <sys/stat.h>
#include <vector>

#include "command_support.h"
#include "failure.h"
#include "ftp_confinement.h"
#include "qeloftp.h"
#include "qelosdk.h"
#include "account_files.h"
#include "fixed_paths.h"

namespace qeloctl {
namespace {

using qelo::kChrootRuleFile;
constexpr int kListSize = 1024;
// The size of the buffer the library parses a rule's target into.
constexpr unsigned kTargetSize = 4096;


// Takes the line end off in place as the library's listing does: one "\n",
// or "\r\n" as a whole.  The line without it; `crlf` tells a "\r\n".
std::string_view strip_line_end(char *line, bool &crlf) {
    std::size_t length = std::strlen(line);
    crlf = false;
    if (length > 0 && line[length - 1] == '\n') {
        line[--length] = '\0';
        if (length > 0 && line[length - 1] == '\r') {
            line[--length] = '\0';
            crlf = true;
        }
    }
    return std::string_view(line, length);
}

// An open-addressing table from integer keys to small values, for indexes
// of a hundred thousand accounts or rules: one compact block, no node per
// key, and a look-up that mostly touches one cache line.
template <class Key, class Value>
class IdTable {
public:
    // The entry of `key`, made with `value` when there was none; second:
    // whether it is new.
    std::pair<Value *, bool> emplace(Key key, Value value) {
        if ((size_ + 1) * 2 > slots_.size())
            grow();
        Slot &slot = slot_of(key);
        if (slot.used)
            return {&slot.value, false};
        slot = {key, std::move(value), true};
        ++size_;
        return {&slot.value, true};
    }

    const Value *find(Key key) const {
        if (slots_.empty())
            return nullptr;
        const Slot &slot = const_cast<IdTable *>(this)->slot_of(key);
        return slot.used ? &slot.value : nullptr;
    }

    void reserve(std::size_t count) {
        while (slots_.size() < count * 2)
            grow();
    }

private:
    struct Slot {
        Key key = 0;
        Value value{};
        bool used = false;
    };

    // The slot that holds `key`, or the free one where it belongs.
    Slot &slot_of(Key key) {
        const std::size_t mask = slots_.size() - 1;
        // Fibonacci hashing: the top bits of the product pick the slot.
        std::size_t at = static_cast<std::size_t>((uint64_t{key} * 0x9E3779B97F4A7C15ULL) >> shift_);
        while (slots_[at].used && slots_[at].key != key)
            at = (at + 1) & mask;
        return slots_[at];
    }

    void grow() {
        const bool first = slots_.empty();
        std::vector<Slot> old(first ? std::size_t{1} << (64 - kFirstShift) : slots_.size() * 2);
        old.swap(slots_);
        shift_ = first ? kFirstShift : shift_ - 1;
        for (Slot &slot : old)
            if (slot.used)
                slot_of(slot.key) = std::move(slot);
    }

    static constexpr int kFirstShift = 60;  // 16 slots
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    int shift_ = kFirstShift;
};

// ------------------------------------------------------------ accounts

// The ids of the accounts of the local and the directory files, read once
// so that a hundred thousand rules need no look-up each, through the
// tools' reader of the account files (the platform has no listing of its
// accounts).  When the files of a kind are not all there and readable, an
// id they do not hold is asked of the platform before a rule is said to
// name a missing account.
class AccountIds {
public:
    AccountIds() {
        const AccountFiles files;
        for (const uint32_t uid : files.ids(AccountKind::kUsers))
            users_.emplace(uid, true);
        for (const uint32_t gid : files.ids(AccountKind::kGroups))
            groups_.emplace(gid, true);
        users_complete_ = files.complete(AccountKind::kUsers);
        groups_complete_ = files.complete(AccountKind::kGroups);
    }

    // Whether a user (for_user) or a group has `id`; nullopt when the
    // platform cannot tell.
    std::optional<bool> exists(bool for_user, uint32_t id) {
        IdTable<uint32_t, bool> &known = for_user ? users_ : groups_;
        if (const bool *answer = known.find(id))
            return *answer;
        if (for_user ? users_complete_ : groups_complete_)
            return false;
        const std::optional<bool> found = ask_platform(for_user, id);
        if (found)
            known.emplace(id, *found);
        return found;
    }

private:
    static std::optional<bool> ask_platform(bool for_user, uint32_t id) {
        int result = 0;
        if (for_user) {
            QELOUser *user = nullptr;
            result = QELOUserGetByUID(id, &user);
            QELOUserFree(user);
        } else {
            QELOGroup *group = nullptr;
            result = QELOGroupGetByGID(id, &group);
            QELOGroupFree(group);
        }
        if (result >= 0)
            return true;
        const int code = TORVCErrGet();
        if (code == TORV_ERR_NO_SUCH_USER || code == TORV_ERR_NO_SUCH_GROUP)
            return false;
        return std::nullopt;
    }

    // The ids of the files, and the platform's answers for the others.
    IdTable<uint32_t, bool> users_, groups_;
    bool users_complete_, groups_complete_;
};

// ------------------------------------------------------------ shares

// The shares the platform lists and those FTP may offer, read once; a name
// the platform does not list is looked up before it is called missing.
class ShareNames {
public:
    // False when the platform cannot list its shares or those FTP offers.
    bool read() {
        return read_list([](TORVSzList **handle) { return QELOShareEnum(handle, 0); }, known_) &&
               read_list([](TORVSzList **handle) { return QELOFTPShareEnum(handle, 0); }, offered_);
    }

    // nullopt when the platform cannot tell.
    std::optional<ShareStanding> standing(std::string_view name) {
        if (name == kHomeShare)
            return ShareStanding::kHome;
        const std::optional<bool> found = exists(name);
        if (!found)
            return std::nullopt;
        if (!*found)
            return ShareStanding::kMissing;
        return offered_.find(name) != offered_.end() ? ShareStanding::kOffered : ShareStanding::kNotOffered;
    }

private:
    template <class Enumerate>
    static bool read_list(Enumerate &&enumerate, std::set<std::string, std::less<>> &names) {
        PlatformList list(TORVCSzListAlloc(kListSize));
        if (!list || grow_list(list, enumerate) < 0)
            return false;
        for (int i = 0; i < list->nItem; ++i)
            names.emplace(TORVCSzListGet(list.get(), i));
        return true;
    }

    std::optional<bool> exists(std::string_view name) {
        if (known_.find(name) != known_.end())
            return true;
        if (missing_.find(name) != missing_.end())
            return false;
        const std::string key(name);
        QELOShare *share = nullptr;
        const int result = QELOShareGet(key.c_str(), &share);
        QELOShareFree(share);
        if (result >= 0) {
            known_.insert(key);
            return true;
        }
        if (TORVCErrGet() != TORV_ERR_NO_SUCH_SHARE)
            return std::nullopt;
        missing_.insert(key);
        return false;
    }

    // Few names: ordered sets, searched by view without a copy per rule.
    std::set<std::string, std::less<>> known_, missing_, offered_;
};

// ------------------------------------------------------------ findings

// The order of a line's findings: what the line is, how it stands to the
// earlier rules, its account, its target.
enum class Stage { kLine, kEarlier, kAccount, kTarget };

struct Finding {
    std::size_t line_number;
    Stage stage;
    std::string line;
    std::string_view kind;
    std::string detail;  // for the text form
    Json extra;          // null, or an object of members the finding adds
};

// A rule's account, checked once the account files are read.
struct AccountUse {
    std::size_t line_number;
    bool for_user;
    uint32_t id;
};

Json account_json(bool for_user, uint32_t id) {
    return Json{{"kind", for_user ? "user" : "group"}, {"id", id}};
}

std::string account_words(bool for_user, uint32_t id) {
    return std::string(for_user ? "uid " : "gid ") + std::to_string(id);
}

// The findings of one pass over the file, with the indexes that pass builds.
// The account files are read on a thread of their own while the rule file
// is read and parsed; the rules' accounts are checked when both are done.
// Where no thread can be started, they are read here.
std::future<AccountIds> read_account_ids() {
    try {
        return std::async(std::launch::async, [] { return AccountIds(); });
    } catch (const std::system_error &) {
        return std::async(std::launch::deferred, [] { return AccountIds(); });
    }
}

class Checker {
public:
    Checker() : account_ids_(read_account_ids()) {}

    bool start(std::string &error) {
        if (!shares_.read()) {
            error = platform_failure("cannot list the shares");
            return false;
        }
        return true;
    }

    // False when an account or a share cannot be looked at.
    bool check(const RuleFileLine &line, std::string &error) {
        if (line.number == 1) {
            first_rules_.reserve(line.file_lines);
            texts_.reserve(line.file_lines);
        }
        texts_.push_back(line.text);
        return check_line(line, error) && (line.number < line.file_lines || check_accounts(error));
    }

    Outcome outcome() && {
        std::stable_sort(findings_.begin(), findings_.end(), [](const Finding &a, const Finding &b) {
            return a.line_number != b.line_number ? a.line_number < b.line_number : a.stage < b.stage;
        });
        // A file of broken rules gives a finding a line: each is built in
        // place, its texts moved, not copied.
        Json findings = Json::array();
        findings.get_ref<Json::array_t &>().reserve(findings_.size());
        std::string text;
        for (Finding &finding : findings_) {
            text.append(std::to_string(finding.line_number)).append(": ").append(finding.kind).append(": ");
            text.append(finding.line).append(" (").append(finding.detail).append(")\n");
            Json &item = findings.emplace_back(Json::object());
            item["kind"] = finding.kind;
            item["line_number"] = finding.line_number;
            item["line"] = std::move(finding.line);
            if (finding.extra.is_object())
                for (auto &[name, value] : finding.extra.get_ref<Json::object_t &>())
                    item[name] = std::move(value);
        }
        return findings_outcome(std::move(findings), std::move(text), kChrootRuleFile);
    }

private:
    bool check_line(const RuleFileLine &line, std::string &error) {
        if (line.crlf)
            add(line, Stage::kLine, "crlf_line_end", "ends in \\r\\n");
        if (!line.is_rule) {
            not_a_rule(line);
            return true;
        }
        check_kind_word(line);
        check_earlier(line);
        account_uses_.push_back({line.number, line.for_user, line.id});
        return check_target(line, error);
    }

    void add(const RuleFileLine &line, Stage stage, std::string_view kind, std::string detail,
             Json extra = Json()) {
        add(line.number, line.text, stage, kind, std::move(detail), std::move(extra));
    }
    void add(std::size_t line_number, std::string_view line, Stage stage, std::string_view kind, std::string detail,
             Json extra) {
        findings_.push_back({line_number, stage, std::string(line), kind, std::move(detail), std::move(extra)});
    }

    void not_a_rule(const RuleFileLine &line) {
        std::string_view reason = "bad id";
        if (line.text.empty())
            reason = "empty line";
        else if (line.parse_error == TORV_ERR_INVALID_ARG)
            reason = "too few fields";
        add(line, Stage::kLine, "not_a_rule", std::string(reason), {{"reason", reason}});
    }

    void check_kind_word(const RuleFileLine &line) {
        const std::string_view word = line.text.substr(0, line.text.find(':'));
        if (word == "user" || word == "group")
            return;
        const std::string_view kind = word.starts_with('#') ? "comment_read_as_rule" : "kind_read_as_group";
        add(line, Stage::kLine, kind, "read as a group rule for " + account_words(false, line.id),
            {{"account", account_json(false, line.id)}});
    }

    // An exact copy of an earlier line, or a rule for an account an earlier
    // rule already names: the first rule for an account wins.  Only the
    // rules of accounts named more than once are compared as text.
    void check_earlier(const RuleFileLine &line) {
        const uint64_t account = (line.for_user ? uint64_t{1} << 32 : 0) | line.id;
        const auto [first, fresh] = first_rules_.emplace(account, static_cast<uint32_t>(line.number));
        if (fresh)
            return;
        repeated_.emplace(texts_[*first - 1], *first);
        const auto [copy, first_copy] = repeated_.emplace(line.text, line.number);
        if (!first_copy)
            add(line, Stage::kEarlier, "duplicate", "the same as line " + std::to_string(copy->second),
                {{"shadowed_by", copy->second}});
        else
            add(line, Stage::kEarlier, "shadowed",
                "line " + std::to_string(*first) + " wins for " + account_words(line.for_user, line.id),
                {{"shadowed_by", *first}});
    }

    // At the file's last line, while its lines are still there to be named.
    bool check_accounts(std::string &error) {
        AccountIds ids = account_ids_.get();
        for (const AccountUse &use : account_uses_) {
            const std::optional<bool> exists = ids.exists(use.for_user, use.id);
            if (!exists) {
                error = platform_failure("cannot look up " + account_words(use.for_user, use.id));
                return false;
            }
            if (!*exists)
                add(use.line_number, texts_[use.line_number - 1], Stage::kAccount, "missing_account",
                    std::string(use.for_user ? "no user has " : "no group has ") + account_words(use.for_user, use.id),
                    {{"account", account_json(use.for_user, use.id)}});
        }
        return true;
    }

    bool check_target(const RuleFileLine &line, std::string &error) {
        if (line.target.empty()) {
            add(line, Stage::kTarget, "not_a_rule", "empty target", {{"reason", "empty target"}});
            return true;
        }
        if (const std::optional<std::string_view> reason = refused_target(line.target)) {
            add(line, Stage::kTarget, "refused_target", std::string(*reason), {{"reason", *reason}});
            return true;
        }
        const std::string_view share = target_share(line.target);
        const std::optional<ShareStanding> standing = shares_.standing(share);
        if (!standing) {
            error = platform_failure("cannot look up the share " + std::string(share));
            return false;
        }
        if (*standing == ShareStanding::kMissing)
            add(line, Stage::kTarget, "missing_share", "no share " + std::string(share), {{"share", share}});
        else if (*standing == ShareStanding::kNotOffered)
            add(line, Stage::kTarget, "share_not_offered", not_offered(share), {{"share", share}});
        return true;
    }

    ShareNames shares_;
    std::future<AccountIds> account_ids_;
    std::vector<AccountUse> account_uses_;
    // Views of the lines of the pass, which outlive it only unused: each
    // line by its number, the first rule of each account (kind and id) by
    // its line number.
    std::vector<std::string_view> texts_;
    IdTable<uint64_t, uint32_t> first_rules_;
    std::unordered_map<std::string_view, std::size_t> repeated_;
    std::vector<Finding> findings_;
};

}  // namespace

Outcome findings_outcome(Json findings, std::string text, std::string_view subject) {
    const std::size_t count = findings.size();
    Outcome out;
    out.json = Json{{"findings", std::move(findings)}};
    out.text = count == 0 ? "no findings\n" : std::move(text);
    if (count > 0) {
        out.status = kFailed;
        out.error = std::to_string(count) + (count == 1 ? " finding in " : " findings in ") + std::string(subject);
    }
    return out;
}

std::string platform_failure(std::string_view what) {
    const int code = TORVCErrGet();
    char number[8];
    std::snprintf(number, sizeof number, "0x%04X", static_cast<unsigned>(code));
    return std::string(what) + ": platform error " + number + " " + std::string(platform_error_name(code)) +
           " at " + TORVCErrorGetFile() + ":" + std::to_string(TORVCErrorGetLine());
}

bool for_each_rule_line(const std::function<bool(const RuleFileLine &)> &each, std::string &error) {
    if (TORVCFileExist(kChrootRuleFile) == 0)
        return true;
    PlatformList lines(TORVCSzListAlloc(kListSize));
    if (!lines || grow_list(lines, [](TORVSzList **handle) { return TORVCFileReadLines(kChrootRuleFile, handle); }) < 0) {
        error = platform_failure(std::string("cannot read ") + kChrootRuleFile);
        return false;
    }
    char target[kTargetSize] = {};
    for (int i = 0; i < lines->nItem; ++i) {
        char *text = TORVCSzListGet(lines.get(), i);
        RuleFileLine line;
        line.number = static_cast<std::size_t>(i) + 1;
        line.file_lines = static_cast<std::size_t>(lines->nItem);
        line.text = strip_line_end(text, line.crlf);
        int for_user = 0;
        line.is_rule = QELOFTPChrootRuleParse(text, &for_user, &line.id, target, sizeof target) >= 0;
        if (!line.is_rule) {
            line.parse_error = TORVCErrGet();
            if (line.parse_error == TORV_ERR_NO_MEMORY) {
                error = platform_failure("cannot parse line " + std::to_string(line.number));
                return false;
            }
        } else {
            line.for_user = for_user != 0;
            line.target = target;
        }
        if (!each(line))
            return false;
    }
    return true;
}

std::optional<std::string_view> refused_target(std::string_view target) {
    if (target.size() < 2)
        return "too short";
    // Resolution skips the first byte whatever it is: "Media" would name
    // the share "edia".
    if (target.front() != '/')
        return "no leading '/'";
    const std::string_view share = target_share(target);
    if (share.empty())
        return "no share name";
    if (share == "." || share == "..")
        return "'.' or '..' as the share";
    const std::size_t slash = target.find('/', 1);
    if (slash != std::string_view::npos && climbs_out(target.substr(slash + 1)))
        return "'..' component";
    return std::nullopt;
}

std::string not_offered(std::string_view share) {
    return "FTP does not offer share " + std::string(share) + ": the FTP server denies the directory";
}

std::optional<ShareStanding> share_standing(std::string_view share, std::string &error) {
    ShareNames shares;
    std::optional<ShareStanding> standing = shares.read() ? shares.standing(share) : std::nullopt;
    if (!standing)
        error = platform_failure("cannot look up the share " + std::string(share));
    return standing;
}

bool is_directory(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string_view target_share(std::string_view target) {
    if (target.empty())
        return {};
    target.remove_prefix(1);
    return target.substr(0, target.find('/'));
}

Outcome chroot_check() {
    Checker checker;
    std::string error;
    if (!checker.start(error) ||
        !for_each_rule_line([&](const RuleFileLine &line) { return checker.check(line, error); }, error))
        return failed_with(error);
    return std::move(checker).outcome();
}

}  // namespace qeloctl
