// The appliance roots of the whole-process table: copies of the sample root
// grown to size, generated once into a data directory and reused for as long
// as the generator's version stays the same.
//
// Each root NAME is the directory DIR/NAME.  A root whose rule file a case
// changes has a pristine copy of that file beside it, DIR/NAME.rules, and
// the list that the case passes to the tool, DIR/NAME.list (one id or name
// a line).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qelo::bench {

inline constexpr std::string_view kRuleFile = "usr/qelo/etc/ftpchrootrule.conf";
inline constexpr std::string_view kSettingsFile = "etc/qeloinfo.conf";
inline constexpr std::string_view kPasswdFile = "etc/passwd";

// alice of the sample root: every generated rule file ends in her home rule.
inline constexpr std::string_view kUser = "alice";
inline constexpr uint32_t kUserUid = 1000;

// What the generated lists hold.
enum class Listed { nothing, rule_uids, user_names };

// What the generated rules name.
enum class RuleIds {
    nobody,     // ids no account has, her home rule last
    accounts,   // the generated users' uids and groups' gids, in turn
};

struct RootPlan {
    std::string_view name;
    int rules;           // generated rules (see rule_ids); 0: the sample's rules
    int users;           // generated local users, before the sample's
    int groups;          // generated local groups, before the sample's
    int settings_lines;  // the settings file grown to this many lines; 0: the sample's
    Listed listed;
    int list_size;
    RuleIds rule_ids = RuleIds::nobody;
};

inline constexpr RootPlan kRoots[] = {
    {"path-100k", 100'000, 0, 0, 0, Listed::nothing, 0},
    {"delete-100k", 100'000, 0, 0, 0, Listed::rule_uids, 10'000},
    {"set-home-10k", 0, 10'000, 0, 0, Listed::user_names, 10'000},
    {"settings-30k", 0, 0, 0, 30'000, Listed::nothing, 0},
    {"accounts-100k", 0, 100'000, 10'000, 0, Listed::nothing, 0},
    {"rules-1m", 1'000'000, 0, 0, 0, Listed::nothing, 0},
    {"delete-1m", 1'000'000, 0, 0, 0, Listed::rule_uids, 10'000},
    {"check-100k", 100'000, 100'000, 10'000, 0, Listed::nothing, 0},
    {"config-10k", 10'000, 10'000, 1'000, 0, Listed::nothing, 0, RuleIds::accounts},
    {"config-100k", 100'000, 100'000, 10'000, 0, Listed::nothing, 0, RuleIds::accounts},
    // About 200 MB of rules.
    {"rules-200mb", 8'400'000, 0, 0, 0, Listed::nothing, 0},
};

// Makes every root of kRoots under `dir` from the sample root `sample`,
// unless `dir` holds this version's roots already.  Throws on failure.
void prepare_roots(const std::filesystem::path &dir, const std::filesystem::path &sample);

}  // namespace qelo::bench
