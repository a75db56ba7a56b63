// Chroot rules at scale.  Each library operation stands beside its floor:
// the same answer found by reading the rule file once with a plain scan (and
// for the writers, writing the result once through a synced temporary file).
// Read BM_X/N beside BM_XFloor/N; items/s is rules (or users) per second, so
// a linear operation shows the same rate at every size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench_root.h"
#include "qeloftp.h"

namespace {

using qelo::bench::read_whole;
using qelo::bench::replace_file;
using qelo::bench::TempRoot;

// Relative to the temporary root, without a leading slash, as both TempRoot::write_file and
// TempRoot::path are given it.
constexpr char kRuleFile[] = "usr/qelo/etc/ftpchrootrule.conf";
// Must agree with the uid spelled out in the passwd line of write_path_root: the floor matches
// rules against this constant, while the library finds the uid in the account file.
constexpr uint32_t kUserUid = 1000;
constexpr char kUserHome[] = "/share/homes/alice";
// The groups of the user that PathGet resolves: none of them has a rule.
const std::vector<uint32_t> kUserGroups{100, 200, 201, 202, 203, 204, 205, 206};

// The fields of one rule line, found without allocating.
struct RuleFields {
    bool for_user;
    uint32_t id;
    // A view into the line that was split, so it is valid only as long as the text read from the
    // file.
    std::string_view target;
};

// Splits at the first two colons only, so a target may hold colons of its own. "user:1000:/home"
// has them at 4 and 9 and gives id 1000 and target "/home". After a false return `fields` may be
// partly filled and must not be used.
bool split_rule(std::string_view line, RuleFields &fields) {
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos)
        return false;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos)
        return false;
    const char *begin = line.data() + first + 1;
    const char *end = line.data() + second;
    // Parsing has to end exactly at the second colon: for "12x" it stops at the x and the line is
    // refused.
    if (std::from_chars(begin, end, fields.id).ptr != end)
        return false;
    // Any kind other than "user" is taken as a group rule; the kind is not checked further.
    fields.for_user = line.substr(0, first) == "user";
    fields.target = line.substr(second + 1);
    return true;
}

// Calls `each(line)` for every line of `content`, without its newline.
template <class Each>
void for_each_line(std::string_view content, Each &&each) {
    // "a\nb\n" and "a\nb" both give the two calls "a" and "b": a final newline adds no empty line,
    // whereas a blank line in the middle is passed on as an empty view. Empty content makes no
    // call at all.
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        // With no newline left, `end` is npos and substr takes the whole rest, which is the last
        // line.
        const std::string_view line = content.substr(0, end);
        each(line);
        if (end == std::string_view::npos)
            break;
        content.remove_prefix(end + 1);
    }
}

// ------------------------------------------------------------ path resolution

// `count` rules, none of them for the user or the user's groups but the
// last, a home rule for the user.
void write_path_root(const TempRoot &root, int count) {
    // Lays out accounts, one share and the rule file for both path benchmarks, so that operation
    // and floor work on the same rules. The floor reads only the rule file; the library call has
    // to resolve "alice" from the accounts.
    std::string passwd = "alice:x:1000:100::" + std::string(kUserHome) + ":/bin/sh\n";
    std::string groups;
    for (uint32_t gid : kUserGroups)
        groups += "g" + std::to_string(gid) + ":x:" + std::to_string(gid) + ":alice\n";
    root.write_file("etc/passwd", passwd);
    root.write_file("etc/group", groups);
    root.write_file("usr/qelo/etc/shares.conf", "[Public]\npath=/share/Public\n");

    std::string rules;
    // Stops one short to leave room for the user's own rule: a count of 1000 gives 999 filler
    // rules and the one below.
    for (int i = 0; i + 1 < count; ++i) {
        // Even rounds write user rules from 100000 up, odd ones group rules from 500000 up. At the
        // largest size the ids end at 199998 and 599997, far from uid 1000 and the gids 100 to
        // 206, so no filler can match.
        rules += i % 2 == 0 ? "user:" + std::to_string(100000 + i) + ":/home\n"
                            : "group:" + std::to_string(500000 + i) + ":/Public/in\n";
    }
    // Being last, this rule makes a scan from the top pass every filler before it finds the
    // answer.
    rules += "user:" + std::to_string(kUserUid) + ":/home\n";
    root.write_file(kRuleFile, rules);
}

// The files are written once, before the loop, so each round resolves the same path on unchanged
// files.
void BM_PathGet(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    TempRoot root;
    write_path_root(root, count);
    char path[4096];
    for (auto _ : state) {
        // Reset in each round, so that a 1 left by an earlier call cannot satisfy the check below.
        int home_share = 0;
        if (QELOFTPChrootPathGet("alice", path, sizeof path, &home_share) != 0 || home_share != 1) {
            state.SkipWithError("QELOFTPChrootPathGet failed");
            break;
        }
        benchmark::DoNotOptimize(path);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The file is read inside the timed loop, so each round pays for the read as well as for the scan.
void BM_PathGetFloor(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    TempRoot root;
    write_path_root(root, count);
    const std::string file = root.path(kRuleFile);
    for (auto _ : state) {
        const std::string content = read_whole(file);
        std::string answer;
        bool found = false;
        // for_each_line cannot be stopped early; once `found` is set, the remaining lines are
        // still cut out but no longer split.
        for_each_line(content, [&](std::string_view line) {
            RuleFields rule{};
            if (found || !split_rule(line, rule))
                return;
            // User rules are compared with the one uid, group rules with each of the eight gids,
            // so equal numbers of different kinds do not mix.
            const bool matches = rule.for_user ? rule.id == kUserUid
                                               : std::find(kUserGroups.begin(), kUserGroups.end(), rule.id) !=
                                                     kUserGroups.end();
            if (matches && rule.target == "/home") {
                answer = kUserHome;
                found = true;
            }
        });
        if (!found) {
            state.SkipWithError("no rule found");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// ------------------------------------------------------------ deletion by id

// `count` user rules with their group twins' numbers kept apart; every
// tenth uid is to go.
struct DeletionCase {
    std::string rules;
    std::vector<std::string> ids;
    // The number of rules a correct deletion leaves, compared with the file after the timed loop.
    std::size_t remaining;
};

// For a count of 1000 the uids run from 10000 to 10999; 10000, 10010 and so on are to go, which
// makes 100 ids and 900 remaining rules.
DeletionCase deletion_case(int count) {
    DeletionCase c;
    for (int i = 0; i < count; ++i) {
        const std::string uid = std::to_string(10000 + i);
        c.rules += "user:" + uid + ":/home\n";
        if (i % 10 == 0)
            c.ids.push_back(uid);
    }
    c.remaining = static_cast<std::size_t>(count) - c.ids.size();
    return c;
}

// Counts newlines, so a last line without one would be missed; the rule texts built here end every
// line with a newline.
std::size_t line_count(const std::string &text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

void BM_DeleteById(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    TempRoot root;
    const DeletionCase c = deletion_case(count);
    TORVSzList *ids = TORVCSzListAlloc(1024);
    for (const std::string &id : c.ids)
        TORVCSzListPush(&ids, id.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        // A deletion shrinks the file, so the full rule set is put back before each round, with
        // the clock stopped. Without this, later rounds would find nothing to delete.
        root.write_file(kRuleFile, c.rules);
        state.ResumeTiming();
        if (QELOFTPChrootRuleDeleteById(1, ids) != 0) {
            state.SkipWithError("QELOFTPChrootRuleDeleteById failed");
            break;
        }
    }
    TORVCSzListFree(ids);
    // Runs once, outside the timing, and so looks at the result of the last round only.
    if (line_count(read_whole(root.path(kRuleFile))) != c.remaining)
        state.SkipWithError("wrong rules left");
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_DeleteByIdFloor(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    TempRoot root;
    const DeletionCase c = deletion_case(count);
    const std::string file = root.path(kRuleFile);
    for (auto _ : state) {
        state.PauseTiming();
        root.write_file(kRuleFile, c.rules);
        state.ResumeTiming();
        // Built inside the timed part, because turning the id texts into a searchable set belongs
        // to the work being measured.
        std::unordered_set<uint32_t> ids;
        ids.reserve(c.ids.size());
        for (const std::string &id : c.ids)
            ids.insert(static_cast<uint32_t>(std::stoul(id)));
        const std::string content = read_whole(file);
        std::string kept;
        // The kept lines cannot outgrow the input, so this one reservation avoids regrowing the
        // string.
        kept.reserve(content.size());
        for_each_line(content, [&](std::string_view line) {
            RuleFields rule{};
            // Lines that do not split are dropped along with the listed users. A group rule with a
            // listed number would stay, since only user rules are looked up in the set.
            if (!split_rule(line, rule) || (rule.for_user && ids.contains(rule.id)))
                return;
            kept.append(line);
            kept += '\n';
        });
        if (!replace_file(file, kept)) {
            state.SkipWithError("cannot write the rule file");
            break;
        }
    }
    if (line_count(read_whole(file)) != c.remaining)
        state.SkipWithError("wrong rules left");
    state.SetItemsProcessed(state.iterations() * count);
}

// ------------------------------------------------------------ home list

// `count` local users, all of them on the list.
struct HomeListCase {
    std::string passwd;
    std::string list;
};

// A count of 2 gives accounts user0 and user1 with uids 2000 and 2001 and the list "user0,user1".
// The comma goes before every name but the first, so the list has no empty entry.
HomeListCase home_list_case(int count) {
    HomeListCase c;
    for (int i = 0; i < count; ++i) {
        const std::string name = "user" + std::to_string(i);
        c.passwd += name + ":x:" + std::to_string(2000 + i) + ":100::/share/homes/" + name + ":/bin/sh\n";
        if (i > 0)
            c.list += ',';
        c.list += name;
    }
    return c;
}

void BM_SetHome(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    TempRoot root;
    const HomeListCase c = home_list_case(count);
    root.write_file("etc/passwd", c.passwd);
    root.write_file("etc/group", "users:x:100:\n");
    // The final check allows exactly one line per listed user, so this group rule must be gone
    // after the call. It is written only once; later rounds start from the file the previous round
    // left.
    root.write_file(kRuleFile, "group:100:/Public\n");
    for (auto _ : state) {
        if (QELOUISetFTPChrootList(c.list.c_str()) != 0) {
            state.SkipWithError("QELOUISetFTPChrootList failed");
            break;
        }
    }
    if (line_count(read_whole(root.path(kRuleFile))) != static_cast<std::size_t>(count))
        state.SkipWithError("wrong rule count");
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_SetHomeFloor(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    TempRoot root;
    const HomeListCase c = home_list_case(count);
    root.write_file("etc/passwd", c.passwd);
    root.write_file(kRuleFile, "group:100:/Public\n");
    const std::string passwd_file = root.path("etc/passwd");
    const std::string rule_file = root.path(kRuleFile);
    for (auto _ : state) {
        // The account file read once into an index, then one look-up a name.
        const std::string passwd = read_whole(passwd_file);
        // Keys and values are views into `passwd`, which is declared first and therefore outlives
        // the map in each round.
        std::unordered_map<std::string_view, std::string_view> uids;
        for_each_line(passwd, [&](std::string_view line) {
            const std::size_t name_end = line.find(':');
            // Skips the password field: in "user0:x:2000:100:" the name ends at 5, the uid begins
            // at 8 and ends at 12.
            const std::size_t uid_begin = line.find(':', name_end + 1) + 1;
            const std::size_t uid_end = line.find(':', uid_begin);
            uids.emplace(line.substr(0, name_end), line.substr(uid_begin, uid_end - uid_begin));
        });
        std::string rules;
        std::string_view names = c.list;
        while (true) {
            const std::size_t comma = names.find(',');
            // For the last name `comma` is npos and substr takes all that is left; the loop ends
            // after that name is handled.
            const auto found = uids.find(names.substr(0, comma));
            // A name without an account adds no rule, which the line count after the loop would
            // show.
            if (found != uids.end()) {
                rules += "user:";
                rules += found->second;
                rules += ":/home\n";
            }
            if (comma == std::string_view::npos)
                break;
            names.remove_prefix(comma + 1);
        }
        if (!replace_file(rule_file, rules)) {
            state.SkipWithError("cannot write the rule file");
            break;
        }
    }
    if (line_count(read_whole(rule_file)) != static_cast<std::size_t>(count))
        state.SkipWithError("wrong rule count");
    state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

// Each operation and its floor are registered size by size, so that the
// pairs stand next to each other in the output.
int main(int argc, char **argv) {
    // One name serves both benchmarks; the floor is registered under it with "Floor" appended.
    struct Pair {
        const char *name;
        void (*operation)(benchmark::State &);
        void (*floor)(benchmark::State &);
        std::vector<int> sizes;
    };
    const Pair pairs[] = {
        {"BM_PathGet", BM_PathGet, BM_PathGetFloor, {1000, 10000, 100000}},
        {"BM_DeleteById", BM_DeleteById, BM_DeleteByIdFloor, {1000, 10000, 100000}},
        {"BM_SetHome", BM_SetHome, BM_SetHomeFloor, {1000, 10000}},
    };
    // Registration order is the output order, and all of it has to happen before the run below.
    for (const Pair &pair : pairs) {
        for (int size : pair.sizes) {
            benchmark::RegisterBenchmark(pair.name, pair.operation)->Arg(size)->Unit(benchmark::kMicrosecond);
            // The joined name is a temporary that lives until the end of this whole statement,
            // including the chained calls.
            benchmark::RegisterBenchmark((std::string(pair.name) + "Floor").c_str(), pair.floor)
                ->Arg(size)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return qelo::bench::run_registered_benchmarks(argc, argv);
}
