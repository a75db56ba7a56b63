// The core platform calls that large rule files, big settings files and
// users in many groups go through.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_root.h"
#include "qelocore.h"

namespace {

// Makes the texts ahead of the timed loops, so that formatting numbers is not measured; a count of
// 2 with prefix "g" gives "g0" and "g1".
std::vector<std::string> numbered(int count, const char *prefix) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(count));
    for (int index = 0; index < count; ++index)
        texts.push_back(prefix + std::to_string(index));
    return texts;
}

// Allocation and release are inside the timed loop: each round starts from an empty list and pays
// for all its growth.
void BM_Push(benchmark::State &state) {
    std::vector<std::string> texts = numbered(static_cast<int>(state.range(0)), "user:1000:share/dir/");
    for (auto _ : state) {
        TORVSzList *list = TORVCSzListAlloc(1024);
        for (const std::string &text : texts)
            TORVCSzListPush(&list, text.c_str());
        benchmark::DoNotOptimize(list->nItem);
        TORVCSzListFree(list);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Push)->Arg(1000)->Arg(100000);

// `remove` holds every second text, so for 1000 entries it names g0, g2 up to g998, half the list.
// It is built once and shared by all rounds, while `list` is built anew each time.
void BM_Sub(benchmark::State &state) {
    int count = static_cast<int>(state.range(0));
    std::vector<std::string> texts = numbered(count, "g");
    TORVSzList *remove = TORVCSzListAlloc(1024);
    for (int index = 0; index < count; index += 2)
        TORVCSzListPush(&remove, texts[static_cast<size_t>(index)].c_str());
    for (auto _ : state) {
        // Keeps the filling of the list out of the measurement, leaving the subtraction and the
        // read of its count.
        state.PauseTiming();
        TORVSzList *list = TORVCSzListAlloc(1024);
        for (const std::string &text : texts)
            TORVCSzListPush(&list, text.c_str());
        state.ResumeTiming();
        TORVCSzListSub(list, remove, 0);
        benchmark::DoNotOptimize(list->nItem);
        state.PauseTiming();
        TORVCSzListFree(list);
        // The clock must be running again before the loop takes its next step, so each pause is
        // closed within the round.
        state.ResumeTiming();
    }
    TORVCSzListFree(remove);
    state.SetItemsProcessed(state.iterations() * count);
}
// Items are counted per list entry, so a subtraction that grows linearly shows about the same rate
// at all four sizes.
BENCHMARK(BM_Sub)->Arg(1000)->Arg(100000)->Arg(200000)->Arg(1000000);

// The numbers all have six digits: 500 of them with 499 commas make a text of 3499 characters,
// built once before the timing.
void BM_StrSep(benchmark::State &state) {
    std::string groups;
    for (int index = 0; index < state.range(0); ++index)
        groups += (index ? "," : "") + std::to_string(100000 + index);
    for (auto _ : state) {
        TORVSzList *list = TORVCSzListAlloc(1024);
        TORVCStrSep(groups.c_str(), ",", &list);
        benchmark::DoNotOptimize(list->nItem);
        TORVCSzListFree(list);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StrSep)->Arg(500);

// The list calls that reading one chroot rule makes: a field list, the
// split at ":", the kind and id taken off the front, the rest joined again.
// Its floor finds the same two colons with memchr and copies the target.
constexpr char kRule[] = "group:500001:/Public/in";

// The rule splits into "group", "500001" and "/Public/in". The two shifts take off the first two,
// and joining the rest with ":" would also restore colons inside a target.
void BM_RuleSplit(benchmark::State &state) {
    const char *rule = kRule;
    for (auto _ : state) {
        TORVSzList *fields = TORVCSzListAlloc(1024);
        TORVCStrSep(rule, ":", &fields);
        TORVCSzListShift(fields);
        TORVCSzListShift(fields);
        // Starts as null and receives the joined text, which the caller releases with free; the
        // list is released separately.
        char *target = nullptr;
        int size = 0;
        TORVCStrJoin(fields->pszItem, fields->nItem, ":", &target, &size);
        benchmark::DoNotOptimize(target);
        free(target);
        TORVCSzListFree(fields);
    }
}
BENCHMARK(BM_RuleSplit);

// The colons are at 5 and 12 of 23 characters. The copy starts at 13 and takes 23 - 12 = 11 bytes,
// the ten of the target and the terminating zero.
void BM_RuleSplitFloor(benchmark::State &state) {
    char target[4096];
    for (auto _ : state) {
        const char *rule = kRule;
        benchmark::DoNotOptimize(rule);  // a text the compiler cannot see into
        const char *end = rule + strlen(rule);
        // Neither search result is tested for null, so the rule text must keep at least two
        // colons.
        const auto *first = static_cast<const char *>(memchr(rule, ':', static_cast<size_t>(end - rule)));
        const auto *second = static_cast<const char *>(memchr(first + 1, ':', static_cast<size_t>(end - first - 1)));
        memcpy(target, second + 1, static_cast<size_t>(end - second));
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(BM_RuleSplitFloor);

// The file is written relative to the temporary root but read by its absolute path, so `root` must
// exist before the first call and last through the loop.
void BM_ReadLines(benchmark::State &state) {
    qelo::bench::TempRoot root;
    std::string text;
    for (int index = 0; index < state.range(0); ++index)
        text += "user:" + std::to_string(1000 + index) + ":home/sub" + std::to_string(index) + "\n";
    root.write_file("usr/qelo/etc/ftpchrootrule.conf", text);
    for (auto _ : state) {
        TORVSzList *list = TORVCSzListAlloc(1024);
        TORVCFileReadLines("/usr/qelo/etc/ftpchrootrule.conf", &list);
        benchmark::DoNotOptimize(list->nItem);
        TORVCSzListFree(list);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadLines)->Arg(100000);

// Asks for a key other than the one handed to settings_text, so the cost measured is that of a
// miss.
void BM_GetKeyValue(benchmark::State &state) {
    qelo::bench::TempRoot root;
    root.write_file("etc/qeloinfo.conf",
                    qelo::bench::settings_text(static_cast<int>(state.range(0)), {{"ftpport", "21"}}));
    char value[256];
    for (auto _ : state)
        benchmark::DoNotOptimize(TORVCFileGetKeyValue("/etc/qeloinfo.conf", "absentkey", value, sizeof value, 0));
}
BENCHMARK(BM_GetKeyValue)->Arg(30000);

void BM_SetKeyValue(benchmark::State &state) {
    qelo::bench::TempRoot root;
    root.write_file("etc/qeloinfo.conf",
                    qelo::bench::settings_text(static_cast<int>(state.range(0)), {{"ftpport", "21"}}));
    // Even rounds store 2121 and odd ones 21. The file starts with 21, so every round, the first
    // included, changes the value.
    int round = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(TORVCINFOSetKeyValue("ftpport", std::to_string(round++ % 2 ? 21 : 2121).c_str()));
}
BENCHMARK(BM_SetKeyValue)->Arg(30000);

}  // namespace

// Supplies main, which runs what the BENCHMARK lines above have registered.
BENCHMARK_MAIN();
