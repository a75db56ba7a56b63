// chroot check beside chroot list on the same root: 100,000 rules and
// 100,000 accounts.  Each iteration lists the rule file as `chroot list`
// does (QELOFTPChrootRuleEnum) and then checks it; the counter `ratio` is
// the check's time over the listing's, which is to stay at 2 or below.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "bench_root.h"
#include "chroot_check.h"
#include "qeloftp.h"

namespace {

using qelo::bench::TempRoot;

constexpr int kAccounts = 100000;
constexpr int kRules = 100000;
constexpr int kGroups = 1000;
constexpr uint32_t kFirstUid = 10000;
constexpr uint32_t kFirstGid = 5000;

// Users u0.. with uids from kFirstUid, in groups g0.. from kFirstGid; the
// shares Public and Projects.
void write_accounts(const TempRoot &root) {
    std::string passwd;
    for (int i = 0; i < kAccounts; ++i)
        passwd += "u" + std::to_string(i) + ":x:" + std::to_string(kFirstUid + static_cast<uint32_t>(i)) + ":" +
                  std::to_string(kFirstGid + static_cast<uint32_t>(i % kGroups)) + ":User:/share/homes/u" +
                  std::to_string(i) + ":/bin/sh\n";
    std::string groups;
    for (int i = 0; i < kGroups; ++i)
        groups += "g" + std::to_string(i) + ":x:" + std::to_string(kFirstGid + static_cast<uint32_t>(i)) + ":\n";
    root.write_file("etc/passwd", passwd);
    root.write_file("etc/group", groups);
    root.write_file("usr/qelo/etc/shares.conf", "[Public]\npath=/share/Public\n[Projects]\npath=/share/Projects\n");
}

// Mostly sound rules, with now and then a group rule, and one line in a
// thousand each for a missing account, a missing share, a refused target
// and a second rule for a uid, so that every index of the check is used.
void write_rules(const TempRoot &root) {
    std::string rules;
    for (int i = 0; i < kRules; ++i) {
        const std::string uid = std::to_string(kFirstUid + static_cast<uint32_t>(i));
        switch (i % 1000) {
        case 1: rules += "group:" + std::to_string(kFirstGid + static_cast<uint32_t>(i % kGroups)) + ":/Public/g\n"; break;
        case 2: rules += "user:" + std::to_string(900000 + i) + ":/home\n"; break;
        case 3: rules += "user:" + uid + ":/Nowhere/x\n"; break;
        case 4: rules += "user:" + uid + ":/Projects/../etc\n"; break;
        case 5: rules += "user:" + std::to_string(kFirstUid) + ":/Projects\n"; break;
        default: rules += "user:" + uid + (i % 2 == 0 ? ":/home\n" : ":/Projects/p" + uid + "\n"); break;
        }
    }
    root.write_file("usr/qelo/etc/ftpchrootrule.conf", rules);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CheckBesideList(benchmark::State &state) {
    TempRoot root;
    write_accounts(root);
    write_rules(root);
    double list_seconds = 0;
    double check_seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        TORVSzList *list = TORVCSzListAlloc(1024);
        const int listed = QELOFTPChrootRuleEnum(&list);
        TORVCSzListFree(list);
        list_seconds += seconds_since(start);

        start = std::chrono::steady_clock::now();
        const qeloctl::Outcome checked = qeloctl::chroot_check();
        check_seconds += seconds_since(start);
        if (listed != kRules || checked.json["findings"].empty()) {
            state.SkipWithError("the listing or the check did not read the rules");
            break;
        }
    }
    state.counters["list_ms"] = benchmark::Counter(list_seconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["check_ms"] = benchmark::Counter(check_seconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = list_seconds > 0 ? check_seconds / list_seconds : 0;
    state.counters["goal"] = 2;
    state.SetItemsProcessed(state.iterations() * kRules);
}
BENCHMARK(BM_CheckBesideList)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return qelo::bench::run_registered_benchmarks(argc, argv); }
