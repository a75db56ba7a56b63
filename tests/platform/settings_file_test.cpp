// Settings files, file reading and the platform figures.
#include <cstring>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "qelo_test.h"
#include "qelocore.h"

namespace {

using qelo::test::fail;

constexpr char kInfo[] = "/etc/qeloinfo.conf";

class SettingsFileTest : public qelo::test::RootTest {
protected:
    // The value of `key` read through the platform, or "<absent>".
    static std::string get(const char *key, int size = 256) {
        std::vector<char> buffer(static_cast<size_t>(size) + 1, '\x7f');
        int result = TORVCFileGetKeyValue(kInfo, key, buffer.data(), size, 0);
        if (result < 0)
            return "<failed>";
        if (result == 0)
            return buffer[0] == '\x7f' ? "<absent>" : "<absent, buffer touched>";
        return buffer.data();
    }

    // The entries of etc/ other than the settings file itself.
    std::vector<std::string> strays() const {
        std::vector<std::string> found;
        for (const std::string &name : list_dir("etc"))
            if (name != "qeloinfo.conf")
                found.push_back(name);
        return found;
    }
};

// ------------------------------------------------------------ reading

struct GetCase {
    const char *key;
    const char *expected;
};

TEST_F(SettingsFileTest, GetKeyValueReadsTheFirstLineOfTheKey) {
    write_settings(
        "# ftpport=1\n"
        "plain line\n"
        "\n"
        "ftpport=2121\n"
        "ftpport=21\n"
        "ftpportx=9\n"
        "empty=\n"
        "eq=a=b\n"
        "spaced = x \n"
        "crlf=yes\r\n"
        "Case=upper\n"
        "last=no newline");
    const GetCase cases[] = {
        {"ftpport", "2121"},  {"ftpportx", "9"},        {"empty", ""},        {"eq", "a=b"},
        {"spaced ", " x "},   {"spaced", "<absent>"},   {"crlf", "yes"},      {"case", "<absent>"},
        {"Case", "upper"},    {"last", "no newline"},   {"# ftpport", "<absent>"}, {"eq=a", "<absent>"},
        {"missing", "<absent>"}, {"plain line", "<absent>"},
    };
    for (const GetCase &c : cases)
        EXPECT_EQ(get(c.key), c.expected) << "key \"" << c.key << "\"";
}

TEST_F(SettingsFileTest, GetKeyValueCutsTheValueToTheBuffer) {
    write_settings("name=abcdef\nempty=\n");
    EXPECT_EQ(get("name", 4), "abc");
    EXPECT_EQ(get("name", 1), "");
    EXPECT_EQ(get("name", 7), "abcdef");
    char buffer[8] = "zzzzzzz";
    EXPECT_GT(TORVCFileGetKeyValue(kInfo, "empty", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(SettingsFileTest, GetKeyValueFailsOnAMissingFile) {
    char buffer[16] = "untouched";
    EXPECT_EQ(TORVCFileGetKeyValue("/etc/none.conf", "key", buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(TORVCFileGetKeyValue(kInfo, nullptr, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(TORVCFileGetKeyValue(kInfo, "key", buffer, 0, 0), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
}

TEST_F(SettingsFileTest, CheckKeyValueComparesExactly) {
    write_settings("on=yes\nupper=YES\nempty=\non=no\n");
    EXPECT_EQ(TORVCFileCheckKeyValue(kInfo, "on", "yes", 0), 1);
    EXPECT_EQ(TORVCFileCheckKeyValue(kInfo, "on", "no", 0), 0);
    EXPECT_EQ(TORVCFileCheckKeyValue(kInfo, "upper", "yes", 0), 0);
    EXPECT_EQ(TORVCFileCheckKeyValue(kInfo, "empty", "", 0), 1);
    EXPECT_EQ(TORVCFileCheckKeyValue(kInfo, "absent", "", 0), 0);
    EXPECT_EQ(TORVCFileCheckKeyValue("/etc/none.conf", "on", "yes", 0), 0);
    EXPECT_EQ(TORVCFileCheckKeyValue(kInfo, nullptr, "yes", 0), 0);
}

struct SectionCase {
    const char *section;
    const char *key;
    int result;
    const char *value;
};

TEST_F(SettingsFileTest, GetSectionValueFindsKeysInsideTheirSection) {
    write_file("usr/qelo/etc/shares.conf",
               "path=/outside\n"
               "[global]\n"
               "key = g\n"
               "[share]\n"
               "\t path \t=  /share/dir  \r\n"
               "#hidden=1\n"
               "[ share ]\n"
               "lost=1\n"
               "[other]\n"
               "path=/other\n"
               "[share]\n"
               "late=yes");
    const SectionCase cases[] = {
        {"share", "path", 0, "/share/dir"}, {"share", " path ", 0, "/share/dir"}, {"share", "late", 0, "yes"},
        {"other", "path", 0, "/other"},     {"global", "key", 0, "g"},            {"share", "lost", 1, ""},
        {"share", "#hidden", 1, ""},        {"missing", "path", 1, ""},           {"shar", "path", 1, ""},
        {"share", "key", 1, ""},
    };
    for (const SectionCase &c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        char buffer[64] = "";
        EXPECT_EQ(TORVCFileGetSectionValue("/usr/qelo/etc/shares.conf", c.section, c.key, buffer, sizeof buffer),
                  c.result);
        EXPECT_STREQ(buffer, c.value);
    }
    char small[4] = "";
    EXPECT_EQ(TORVCFileGetSectionValue("/usr/qelo/etc/shares.conf", "share", "path", small, sizeof small), 0);
    EXPECT_STREQ(small, "/sh");
    EXPECT_EQ(TORVCFileGetSectionValue("/usr/qelo/etc/none.conf", "share", "path", small, sizeof small), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
}

// ------------------------------------------------------------ writing

TEST_F(SettingsFileTest, SetKeyValueKeepsEveryOtherByte) {
    const std::string before =
        "# comment=with equals\n"
        "plain line\r\n"
        "\n"
        "alpha=1\r\n"
        "beta=2\n"
        "alpha=3\n"
        "last=x";
    write_settings(before);
    ASSERT_EQ(TORVCINFOSetKeyValue("alpha", "new value = 9"), 0);
    std::string expected = before;
    expected.replace(expected.find("alpha=1") + 6, 1, "new value = 9");
    EXPECT_EQ(settings(), expected);

    ASSERT_EQ(TORVCINFOSetKeyValue("beta", ""), 0);
    expected.replace(expected.find("beta=2"), 6, "beta=");
    EXPECT_EQ(settings(), expected);

    ASSERT_EQ(TORVCINFOSetKeyValue("gamma", "g"), 0);
    expected += "\ngamma=g\n";
    EXPECT_EQ(settings(), expected);

    ASSERT_EQ(TORVCINFOSetKeyValue("delta", "d"), 0);
    expected += "delta=d\n";
    EXPECT_EQ(settings(), expected);
    EXPECT_EQ(get("alpha"), "new value = 9");
    EXPECT_TRUE(strays().empty());
}

TEST_F(SettingsFileTest, SetKeyValueKeepsTheFileMode) {
    write_file("etc/qeloinfo.conf", "a=1\n", 0640);
    ASSERT_EQ(TORVCINFOSetKeyValue("a", "2"), 0);
    EXPECT_EQ(mode_of("etc/qeloinfo.conf"), 0640u);
    write_file("etc/qeloinfo.conf", "a=1\n", 0600);
    ASSERT_EQ(TORVCINFOSetKeyValue("b", "2"), 0);
    EXPECT_EQ(mode_of("etc/qeloinfo.conf"), 0600u);
    EXPECT_EQ(settings(), "a=1\nb=2\n");
}

TEST_F(SettingsFileTest, SetKeyValueCreatesAMissingFile) {
    ASSERT_FALSE(exists("etc/qeloinfo.conf"));
    ASSERT_EQ(TORVCINFOSetKeyValue("ftpport", "21"), 0);
    EXPECT_EQ(settings(), "ftpport=21\n");
    EXPECT_EQ(mode_of("etc/qeloinfo.conf"), 0644u);
}

TEST_F(SettingsFileTest, SetKeyValueRefusesTextsThatWouldPlantLines) {
    const std::string before = "a=1\nb=2";
    write_settings(before);
    struct Refused {
        const char *key;
        const char *value;
    };
    const Refused cases[] = {
        {"", "v"},     {"a=b", "v"},   {"=", "v"},     {"k\nb", "v"},  {"k\r", "v"},
        {"a", "1\nb"}, {"a", "1\r"},   {"a", "\n"},    {nullptr, "v"}, {"a", nullptr},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.key != nullptr ? c.key : "(null)");
        TORVCErrSetEx(0, "", 0);
        EXPECT_EQ(TORVCINFOSetKeyValue(c.key, c.value), -1);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
        EXPECT_EQ(settings(), before);
    }
    EXPECT_TRUE(strays().empty());
}

TEST_F(SettingsFileTest, SetKeyValueWorksWhileTheSettingsLockIsHeld) {
    write_settings("a=1\n");
    ASSERT_EQ(TORVCFileLock(0x806, 5), 0);
    EXPECT_EQ(TORVCINFOSetKeyValue("a", "2"), 0);
    EXPECT_EQ(TORVCFileUnlock(0x800), 0);
    EXPECT_EQ(settings(), "a=2\n");
}

TEST_F(SettingsFileTest, WritersInManyProcessesLoseNoUpdate) {
    constexpr int kProcesses = 8;
    constexpr int kKeysEach = 200;
    write_settings("# shared by all\nbase=0\n");
    std::vector<pid_t> children;
    for (int process = 0; process < kProcesses; ++process) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int index = 0; index < kKeysEach; ++index) {
                std::string key = "p" + std::to_string(process) + "k" + std::to_string(index);
                std::string value = "v" + std::to_string(process) + "-" + std::to_string(index);
                failures += TORVCINFOSetKeyValue(key.c_str(), value.c_str()) != 0;
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string text = settings();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.rfind("# shared by all\nbase=0\n", 0), 0u);
    std::map<std::string, std::string> values;
    size_t lines = 0;
    for (size_t at = 0; at < text.size(); ++lines) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        size_t equals = line.find('=');
        if (line[0] != '#') {
            EXPECT_NE(equals, std::string::npos) << line;
            EXPECT_TRUE(values.emplace(line.substr(0, equals), line.substr(equals + 1)).second) << line;
        }
        at = end + 1;
    }
    EXPECT_EQ(lines, 2u + kProcesses * kKeysEach);
    for (int process = 0; process < kProcesses; ++process)
        for (int index = 0; index < kKeysEach; ++index)
            ASSERT_EQ(values["p" + std::to_string(process) + "k" + std::to_string(index)],
                      "v" + std::to_string(process) + "-" + std::to_string(index));
}

struct WriteFault {
    const char *function;
    int code;
};

TEST_F(SettingsFileTest, AFailedWriteLeavesTheOldFileWhole) {
    const std::string before = "a=1\n# keep\nb=2\n";
    const WriteFault cases[] = {
        {"fsync", TORV_ERR_WRITE}, {"rename", TORV_ERR_RENAME}, {"write", TORV_ERR_WRITE},
        {"fchmod", TORV_ERR_WRITE}, {"mkstemp", TORV_ERR_OPEN},
    };
    for (const WriteFault &c : cases) {
        SCOPED_TRACE(c.function);
        write_file("etc/qeloinfo.conf", before, 0640);
        fail(c.function).when_contains("qeloinfo.conf");
        EXPECT_EQ(TORVCINFOSetKeyValue("a", "changed"), -1);
        EXPECT_EQ(TORVCErrGet(), c.code);
        qelo::test::clear_faults();
        EXPECT_EQ(settings(), before);
        EXPECT_EQ(mode_of("etc/qeloinfo.conf"), 0640u);
        EXPECT_TRUE(strays().empty()) << strays().front();
    }
    EXPECT_EQ(TORVCINFOSetKeyValue("a", "changed"), 0);
    EXPECT_EQ(get("a"), "changed");
}

// ------------------------------------------------------------ files

TEST_F(SettingsFileTest, ReadLinesKeepsLineEnds) {
    write_file("usr/qelo/etc/rules.conf", "one\ntwo\r\n\nlast");
    TORVSzList *list = TORVCSzListAlloc(1024);
    EXPECT_EQ(TORVCFileReadLines("/usr/qelo/etc/rules.conf", &list), 4);
    ASSERT_EQ(list->nItem, 4);
    EXPECT_STREQ(list->pszItem[0], "one\n");
    EXPECT_STREQ(list->pszItem[1], "two\r\n");
    EXPECT_STREQ(list->pszItem[2], "\n");
    EXPECT_STREQ(list->pszItem[3], "last");

    write_file("usr/qelo/etc/empty.conf", "");
    EXPECT_EQ(TORVCFileReadLines("/usr/qelo/etc/empty.conf", &list), 4);
    EXPECT_EQ(list->nItem, 4) << "an empty file adds no items";

    EXPECT_EQ(TORVCFileReadLines("/usr/qelo/etc/none.conf", &list), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    EXPECT_EQ(list->nItem, 4);
    TORVCSzListFree(list);
}

TEST_F(SettingsFileTest, ReadLinesTakesLargeFiles) {
    std::string text;
    for (int index = 0; index < 100000; ++index)
        text += "user:" + std::to_string(index) + ":home\n";
    write_file("usr/qelo/etc/ftpchrootrule.conf", text);
    TORVSzList *list = nullptr;
    ASSERT_EQ(TORVCFileReadLines("/usr/qelo/etc/ftpchrootrule.conf", &list), 100000);
    EXPECT_STREQ(list->pszItem[0], "user:0:home\n");
    EXPECT_STREQ(list->pszItem[99999], "user:99999:home\n");
    // Every line is an item of its own that may be changed in place.
    list->pszItem[0][strlen(list->pszItem[0]) - 1] = '\0';
    EXPECT_STREQ(list->pszItem[1], "user:1:home\n");
    TORVCSzListFree(list);
}

TEST_F(SettingsFileTest, FileExistLooksUnderTheRoot) {
    write_file("usr/qelo/etc/here.conf", "");
    EXPECT_EQ(TORVCFileExist("/usr/qelo/etc/here.conf"), 1);
    EXPECT_EQ(TORVCFileExist("/usr/qelo/etc"), 1);
    EXPECT_EQ(TORVCFileExist("/usr/qelo/etc/none.conf"), 0);
    EXPECT_EQ(TORVCFileExist(nullptr), 0);
}

TEST_F(SettingsFileTest, MaxConnectionsComesFromThePlatformFile) {
    EXPECT_EQ(TORVCMaxConnectionGet(), 0);
    set_max_connections(64);
    EXPECT_EQ(TORVCMaxConnectionGet(), 64);
    for (const char *bad : {"max_connections=many\n", "max_connections=-3\n", "max_connections=\n", "other=5\n"}) {
        write_file("usr/qelo/etc/platform.conf", bad);
        EXPECT_EQ(TORVCMaxConnectionGet(), 0) << bad;
    }
}

// ------------------------------------------------------------ out of memory

TEST_F(SettingsFileTest, OutOfMemoryIsReportedAndLeavesTheFileWhole) {
    if (!qelo::test::malloc_faults_available())
        GTEST_SKIP() << "allocation faults need the plain allocator";
    const std::string before = "a=1\nb=2\n";
    bool succeeded = false;
    for (int nth = 1; nth < 50 && !succeeded; ++nth) {
        SCOPED_TRACE(nth);
        write_settings(before);
        fail("malloc").nth(nth);
        int result = TORVCINFOSetKeyValue("a", "2");
        int code = TORVCErrGet();
        qelo::test::clear_faults();
        succeeded = result == 0;
        if (succeeded) {
            EXPECT_EQ(settings(), "a=2\nb=2\n");
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(code, TORV_ERR_NO_MEMORY);
            EXPECT_EQ(settings(), before);
        }
        EXPECT_TRUE(strays().empty());
    }
    EXPECT_TRUE(succeeded);

    write_settings(before);
    char buffer[16] = "";
    fail("malloc").always();
    int get_result = TORVCFileGetKeyValue(kInfo, "a", buffer, sizeof buffer, 0);
    int get_code = TORVCErrGet();
    TORVSzList *list = nullptr;
    int read_result = TORVCFileReadLines(kInfo, &list);
    int read_code = TORVCErrGet();
    qelo::test::clear_faults();
    EXPECT_EQ(get_result, -1);
    EXPECT_EQ(get_code, TORV_ERR_NO_MEMORY);
    EXPECT_EQ(read_result, -1);
    EXPECT_EQ(read_code, TORV_ERR_NO_MEMORY);
    EXPECT_EQ(list, nullptr);
}

}  // namespace
