#include "bench_data.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "bench_root.h"
#include "text.h"

namespace qelo::bench {

namespace fs = std::filesystem;

namespace {

// Bump when the generated roots change, so that old ones are made anew.
constexpr std::string_view kVersion = "3\n";

constexpr uint32_t kFirstRuleUid = 2'000'000;
constexpr uint32_t kFirstRuleGid = 3'000'000;
constexpr uint32_t kFirstUserUid = 20'000;
constexpr uint32_t kFirstGroupGid = 30'000;
constexpr int kMembersPerGroup = 4;

// Every fourth generated rule is a group rule, always at an odd index, so a
// rule at an even index is a user rule.
bool is_group_rule(int index) {
    return index % 4 == 3;
}

uint32_t rule_id(int index) {
    return (is_group_rule(index) ? kFirstRuleGid : kFirstRuleUid) + static_cast<uint32_t>(index);
}

// The target of the rule at `index`: the home share or one of the sample's
// shares.
std::string rule_target(int index) {
    static const char *const kTargets[] = {"/home", "/Projects/team%d", "/Media/ftp", "/Public/drop%d"};
    return formatted(kTargets[(index / 4) % 4], index % 97);
}

std::string rule_line(int index, uint32_t id) {
    return formatted("%s:%u:%s\n", is_group_rule(index) ? "group" : "user", id, rule_target(index).c_str());
}

// `count` rules, none for the user or her groups but the last, her home rule.
std::string rules_text(int count) {
    std::string text;
    for (int index = 0; index + 1 < count; ++index)
        text += rule_line(index, rule_id(index));
    return text + formatted("user:%u:/home\n", kUserUid);
}

// `count` rules naming the generated accounts, of `users` users and
// `groups` groups: three user rules to a group rule.
std::string account_rules_text(int count, int users, int groups) {
    std::string text;
    for (int index = 0; index < count; ++index)
        text += rule_line(index, is_group_rule(index) ? kFirstGroupGid + static_cast<uint32_t>((index / 4) % groups)
                                                      : kFirstUserUid + static_cast<uint32_t>(index % users));
    return text;
}

std::string user_name(int index) {
    return formatted("ftpuser%06d", index);
}

std::string passwd_lines(int users) {
    std::string text;
    for (int index = 0; index < users; ++index) {
        const std::string name = user_name(index);
        text += formatted("%s:x:%u:100:Generated user:/share/homes/%s:/bin/sh\n", name.c_str(),
                          kFirstUserUid + static_cast<uint32_t>(index), name.c_str());
    }
    return text;
}

std::string group_lines(int groups, int users) {
    std::string text;
    for (int index = 0; index < groups; ++index) {
        text += formatted("ftpgroup%05d:x:%u:", index, kFirstGroupGid + static_cast<uint32_t>(index));
        for (int member = 0; member < kMembersPerGroup; ++member)
            text += (member > 0 ? "," : "") + user_name((index * kMembersPerGroup + member) % users);
        text += '\n';
    }
    return text;
}

// The uids of `count` user rules spread evenly through `rules` rules.
std::string rule_uid_list(int rules, int count) {
    const int step = rules / count;
    std::string text;
    for (int listed = 0; listed < count; ++listed) {
        const int index = listed * step;
        if (is_group_rule(index))
            throw std::logic_error("the uid list needs an even step between user rules");
        text += std::to_string(rule_id(index)) + "\n";
    }
    return text;
}

std::string user_name_list(int count) {
    std::string text;
    for (int index = 0; index < count; ++index)
        text += user_name(index) + "\n";
    return text;
}

// The sample's settings file grown to `lines` lines: its own settings spread
// evenly through filler settings of other subsystems.
std::string grown_settings(const std::string &sample, int lines) {
    std::vector<KeyValue> settings;
    std::size_t start = 0;
    while (start < sample.size()) {
        std::size_t end = sample.find('\n', start);
        if (end == std::string::npos)
            end = sample.size();
        const std::string line = sample.substr(start, end - start);
        const std::size_t equals = line.find('=');
        if (!line.starts_with('#') && equals != std::string::npos)
            settings.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        start = end + 1;
    }
    return settings_text(lines, settings);
}

void write(const fs::path &path, const std::string &content) {
    fs::create_directories(path.parent_path());
    if (!replace_file(path.string(), content))
        throw std::runtime_error("cannot write " + path.string());
}

std::string read(const fs::path &path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        throw std::runtime_error("cannot read " + path.string());
    return read_whole(path.string());
}

// Puts `generated` before the lines of the sample's file `rel` in `root`.
void prepend(const fs::path &root, std::string_view rel, const std::string &generated) {
    const fs::path path = root / rel;
    write(path, generated + read(path));
}

void make_root(const fs::path &dir, const fs::path &sample, const RootPlan &plan) {
    const fs::path root = dir / plan.name;
    fs::copy(sample, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    if (plan.rules > 0)
        write(root / kRuleFile, plan.rule_ids == RuleIds::accounts
                                    ? account_rules_text(plan.rules, plan.users, plan.groups)
                                    : rules_text(plan.rules));
    // The password hashes kept from others, as on the appliance (the
    // repository keeps no mode but the executable bit).
    fs::permissions(root / "etc/shadow", fs::perms::owner_read | fs::perms::owner_write);
    if (plan.users > 0)
        prepend(root, kPasswdFile, passwd_lines(plan.users));
    if (plan.groups > 0)
        prepend(root, "etc/group", group_lines(plan.groups, plan.users));
    if (plan.settings_lines > 0)
        write(root / kSettingsFile, grown_settings(read(root / kSettingsFile), plan.settings_lines));
    if (plan.listed == Listed::nothing)
        return;
    const std::string name(plan.name);
    write(dir / (name + ".rules"), read(root / kRuleFile));
    write(dir / (name + ".list"), plan.listed == Listed::rule_uids ? rule_uid_list(plan.rules, plan.list_size)
                                                                   : user_name_list(plan.list_size));
}

}  // namespace

void prepare_roots(const fs::path &dir, const fs::path &sample) {
    const fs::path stamp = dir / "VERSION";
    std::error_code error;
    if (fs::is_regular_file(stamp, error) && read_whole(stamp.string()) == kVersion)
        return;
    // Made aside and renamed into place, so that an interrupted run leaves
    // no half-made roots to be taken for whole ones.
    const fs::path staging = dir.string() + ".new";
    fs::remove_all(staging);
    fs::create_directories(staging);
    for (const RootPlan &plan : kRoots)
        make_root(staging, sample, plan);
    write(staging / "VERSION", std::string(kVersion));
    fs::remove_all(dir);
    fs::rename(staging, dir);
}

}  // namespace qelo::bench
