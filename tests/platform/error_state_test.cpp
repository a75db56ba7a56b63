// The per-thread error state.
#include <string>
#include <thread>

#include "qelo_test.h"
#include "qelocore.h"

namespace {

using ErrorStateTest = qelo::test::RootTest;

// Holds one thread's error state by value, so it can be compared after that thread has ended.
// `file` reads "" both for a null pointer and for empty text; `file_null` keeps the two apart.
struct Snapshot {
    int code;
    std::string file;
    int line;
    bool file_null;
};

Snapshot snapshot() {
    const char *file = TORVCErrorGetFile();
    return {TORVCErrGet(), file != nullptr ? file : "", TORVCErrorGetLine(), file == nullptr};
}

// `before` and the snapshot run in the same new thread, so the state read is the one `before`
// left. The join makes `seen` complete before it is returned.
Snapshot in_new_thread(void (*before)()) {
    Snapshot seen{};
    std::thread([&] {
        before();
        seen = snapshot();
    }).join();
    return seen;
}

TEST_F(ErrorStateTest, ANewThreadStartsClear) {
    TORVCErrSetEx(TORV_ERR_OPEN, "here", 12);
    Snapshot fresh = in_new_thread([] {});
    EXPECT_EQ(fresh.code, 0);
    EXPECT_FALSE(fresh.file_null);
    EXPECT_EQ(fresh.file, "");
    EXPECT_EQ(fresh.line, 0);
    EXPECT_EQ(snapshot().code, TORV_ERR_OPEN) << "another thread's state is its own";
}

TEST_F(ErrorStateTest, RecordsCodeFileAndLine) {
    Snapshot seen = in_new_thread([] {
        TORVCErrSetEx(TORV_ERR_WRITE, "first", 1);
        TORVCErrSetEx(TORV_ERR_RENAME, "ftp_chroot_rule_save", 321);
    });
    EXPECT_EQ(seen.code, TORV_ERR_RENAME);
    EXPECT_EQ(seen.file, "ftp_chroot_rule_save");
    EXPECT_EQ(seen.line, 321);
}

TEST_F(ErrorStateTest, KeepsACopyOfTheFileText) {
    std::string file = "settings_file";
    TORVCErrSetEx(TORV_ERR_OPEN, file.c_str(), 7);
    // Overwrites the caller's buffer at the same length, so a kept pointer would now show X's.
    file.assign(file.size(), 'X');
    EXPECT_STREQ(TORVCErrorGetFile(), "settings_file");

    std::string long_name(10000, 'n');
    TORVCErrSetEx(TORV_ERR_OPEN, long_name.c_str(), 8);
    std::string kept = TORVCErrorGetFile();
    EXPECT_FALSE(kept.empty());
    // Shortening is allowed but altering is not: whatever was kept must be a prefix of the long
    // name.
    EXPECT_EQ(long_name.compare(0, kept.size(), kept), 0);

    TORVCErrSetEx(TORV_ERR_OPEN, nullptr, 9);
    ASSERT_NE(TORVCErrorGetFile(), nullptr);
    EXPECT_STREQ(TORVCErrorGetFile(), "");
}

}  // namespace
