// Account and share look-ups on a site with many users and groups: warm
// look-ups must not rescan the account files, and a rebuild after a change
// must stay proportional to the files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>

#include "bench_root.h"
#include "qelocore.h"
#include "qelosdk.h"

namespace {

constexpr int kUsersPerFile = 20000;
constexpr int kGroupsPerFile = 2000;
constexpr int kMembersPerGroup = 50;
constexpr int kShares = 500;

std::string user_name(int index) { return "user" + std::to_string(index); }

// Local and domain files of the same size; every user is a member of about
// ten groups of each kind.
// Gives the file a new modification time, so the next look-up sees it
// changed and rebuilds the index; `tick` differs from call to call.
void mark_changed(const std::string &path, long tick) {
    timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + tick, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void write_site(const qelo::bench::TempRoot &root) {
    for (int domain = 0; domain < 2; ++domain) {
        std::string passwd;
        std::string group;
        int base = domain * kUsersPerFile;
        for (int index = 0; index < kUsersPerFile; ++index)
            passwd += user_name(base + index) + ":x:" + std::to_string(10000 + base + index) + ":100::/share/homes/" +
                      user_name(base + index) + ":/bin/sh\n";
        for (int index = 0; index < kGroupsPerFile; ++index) {
            group += "group" + std::to_string(domain * kGroupsPerFile + index) + ":x:" +
                     std::to_string(20000 + domain * kGroupsPerFile + index) + ":";
            for (int member = 0; member < kMembersPerGroup; ++member)
                group += (member ? "," : "") + user_name((index * 397 + member * 7919) % (2 * kUsersPerFile));
            group += "\n";
        }
        root.write_file(domain ? "usr/qelo/etc/domain/passwd" : "etc/passwd", passwd);
        root.write_file(domain ? "usr/qelo/etc/domain/group" : "etc/group", group);
    }
    std::string shares;
    for (int index = 0; index < kShares; ++index)
        shares += "[share" + std::to_string(index) + "]\npath=/share/CACHEDEV1_DATA/share" + std::to_string(index) +
                  "\nnoaccess=guest\nreadonly=ftp,user1\n";
    root.write_file("usr/qelo/etc/shares.conf", shares);
}

// Without a domain directory the change check looks at the two local files
// and the missing directory only.
void BM_UserGetByName(benchmark::State &state, bool domain_directory) {
    qelo::bench::TempRoot root;
    write_site(root);
    if (!domain_directory)
        std::filesystem::remove_all(root.path("usr/qelo/etc/domain"));
    const int users = domain_directory ? 2 * kUsersPerFile : kUsersPerFile;
    QELOUser *user = nullptr;
    int index = 0;
    for (auto _ : state) {
        int result = QELOUserGet(user_name(index).c_str(), &user);
        benchmark::DoNotOptimize(result);
        index = (index + 7919) % users;
    }
    QELOUserFree(user);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_UserGetByName, with_domain, true);
BENCHMARK_CAPTURE(BM_UserGetByName, local_only, false);

void BM_UserGetByUid(benchmark::State &state) {
    qelo::bench::TempRoot root;
    write_site(root);
    QELOUser *user = nullptr;
    uint32_t uid = 10000;
    for (auto _ : state) {
        int result = QELOUserGetByUID(uid, &user);
        benchmark::DoNotOptimize(result);
        uid = 10000 + (uid + 7919) % (2 * kUsersPerFile);
    }
    QELOUserFree(user);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserGetByUid);

void BM_GroupInfoListGet(benchmark::State &state) {
    qelo::bench::TempRoot root;
    write_site(root);
    int index = 0;
    for (auto _ : state) {
        TORVSzList *list = TORVGroupInfoListGet(user_name(index).c_str(), 0);
        benchmark::DoNotOptimize(list);
        TORVCSzListFree(list);
        index = (index + 7919) % (2 * kUsersPerFile);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GroupInfoListGet);

// What a warm look-up would cost if it noticed changes by one stat of each
// of the four account files, as it does where they cannot be watched.
void BM_AccountFilesStatFloor(benchmark::State &state) {
    qelo::bench::TempRoot root;
    write_site(root);
    const std::string files[] = {root.path("etc/passwd"), root.path("etc/group"),
                                 root.path("usr/qelo/etc/domain/passwd"), root.path("usr/qelo/etc/domain/group")};
    for (auto _ : state) {
        struct stat status {};
        for (const std::string &file : files)
            benchmark::DoNotOptimize(stat(file.c_str(), &status));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AccountFilesStatFloor);

// Every look-up after a change of the local passwd file: the cost of one
// rebuild of the whole index (about 40,000 users and 4,000 groups).
void BM_UserGetAfterChange(benchmark::State &state) {
    qelo::bench::TempRoot root;
    write_site(root);
    std::string passwd = root.path("etc/passwd");
    QELOUser *user = nullptr;
    long tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        mark_changed(passwd, ++tick);
        state.ResumeTiming();
        int result = QELOUserGet("user1", &user);
        benchmark::DoNotOptimize(result);
    }
    QELOUserFree(user);
}
BENCHMARK(BM_UserGetAfterChange)->Unit(benchmark::kMillisecond);

// What `chroot path alice` asks of the accounts on a large site, 100,000
// local users (alice in the middle) and 10,000 groups of ten members, with
// the index cold as in a new process: her record and her group list, from
// one build of the index.
void write_large_local_site(const qelo::bench::TempRoot &root) {
    constexpr int kUsers = 100000;
    constexpr int kGroups = 10000;
    constexpr int kMembers = 10;
    std::string passwd;
    for (int index = 0; index < kUsers; ++index) {
        std::string name = index == kUsers / 2 ? std::string("alice") : user_name(index);
        passwd += name + ":x:" + std::to_string(2000 + index) + ":100:User " + std::to_string(index) +
                  ":/share/homes/" + name + ":/bin/sh\n";
    }
    std::string group;
    for (int index = 0; index < kGroups; ++index) {
        group += "group" + std::to_string(index) + ":x:" + std::to_string(300000 + index) + ":";
        for (int member = 0; member < kMembers; ++member)
            group += (member ? "," : "") + user_name((index * 7919 + member * 104729) % kUsers);
        group += index % 1000 == 0 ? ",alice\n" : "\n";
    }
    root.write_file("etc/passwd", passwd);
    root.write_file("etc/group", group);
}

void BM_ColdUserAndGroupListOfLargeSite(benchmark::State &state) {
    qelo::bench::TempRoot root;
    write_large_local_site(root);
    const std::string passwd = root.path("etc/passwd");
    QELOUser *user = nullptr;
    long tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        mark_changed(passwd, ++tick);
        state.ResumeTiming();
        int result = QELOUserGet("alice", &user);
        TORVSzList *groups = TORVGroupInfoListGet("alice", 0);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(groups);
        TORVCSzListFree(groups);
    }
    QELOUserFree(user);
}
BENCHMARK(BM_ColdUserAndGroupListOfLargeSite)->Unit(benchmark::kMillisecond);

void BM_ShareGetAndPriv(benchmark::State &state) {
    qelo::bench::TempRoot root;
    write_site(root);
    QELOShare *share = nullptr;
    int index = 0;
    for (auto _ : state) {
        std::string name = "share" + std::to_string(index);
        int result = QELOShareGet(name.c_str(), &share) == 0 ? QELOShareUserPrivGet("ftp", share) : -1;
        benchmark::DoNotOptimize(result);
        index = (index + 97) % kShares;
    }
    QELOShareFree(share);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShareGetAndPriv)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
