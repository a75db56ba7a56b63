// Settings files, file reading and the platform figures.
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "qelo_test.h"
#include "qelocore.h"

// stat, as the existence check calls it, failing when a test says so.
extern "C" int stat(const char *__restrict path, struct stat *__restrict status) noexcept {
    // Shadows the C library's stat for the whole test program. A planned fault that matches this
    // path supplies the result, and a call with no match goes on to the real function with its
    // arguments unchanged.
    if (auto hit = qelo::test::intercept("stat", path))
        return static_cast<int>(hit->result);
    return qelo::test::real<int(const char *, struct stat *)>("stat")(path, status);
}

namespace {

using qelo::test::fail;

// The path as the platform's callers write it. The fixture's helpers reach the same file as
// "etc/qeloinfo.conf", relative to the test root.
constexpr char kInfo[] = "/etc/qeloinfo.conf";

class SettingsFileTest : public qelo::test::RootTest {
protected:
    // The value of `key` read through the platform, or "<absent>".
    static std::string get(const char *key, int size = 256) {
        // The 0x7f fill marks bytes nobody wrote, so a lookup that finds nothing but still writes
        // to the buffer shows up as "<absent, buffer touched>".
        std::vector<char> buffer(static_cast<size_t>(size) + 1, '\x7f');
        int result = TORVCFileGetKeyValue(kInfo, key, buffer.data(), size, 0);
        // The result has three meanings: negative is a failure, 0 is an absent key, and a positive
        // number is the copied length plus one. An empty value therefore gives 1 and is not
        // mistaken for an absent key.
        if (result < 0)
            return "<failed>";
        if (result == 0)
            return buffer[0] == '\x7f' ? "<absent>" : "<absent, buffer touched>";
        return buffer.data();
    }

    // The entries of etc/ other than the settings file itself.
    std::vector<std::string> strays() const {
        // The writer tests expect this list to be empty, since a temporary file left beside the
        // settings file would appear here.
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

// The commented "# ftpport=1" must be passed over, and 2121 must win over the later 21. Keys match
// byte for byte, so "spaced = x " is found under "spaced " with its trailing blank, and its value
// keeps both blanks.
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
    // "eq=a" is absent although the line "eq=a=b" begins with "eq=a=": the first "=" ends the key,
    // so that line belongs to "eq" with the value "a=b".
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
    // The size counts the terminating NUL: 4 leaves room for "abc", 1 for the NUL alone, and 7 is
    // the exact fit for the six letters of "abcdef".
    EXPECT_EQ(get("name", 4), "abc");
    EXPECT_EQ(get("name", 1), "");
    EXPECT_EQ(get("name", 7), "abcdef");
    char buffer[8] = "zzzzzzz";
    // An empty value counts as found. The result is above 0 and the old "zzzzzzz" is replaced by
    // an empty string.
    EXPECT_GT(TORVCFileGetKeyValue(kInfo, "empty", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(SettingsFileTest, GetKeyValueFailsOnAMissingFile) {
    char buffer[16] = "untouched";
    // A file that cannot be opened gives -1, not the 0 of an absent key, and leaves the caller's
    // buffer as it was.
    EXPECT_EQ(TORVCFileGetKeyValue("/etc/none.conf", "key", buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    EXPECT_STREQ(buffer, "untouched");
    // A null key and a size of 0, which has no room even for the NUL, are refused as bad
    // arguments.
    EXPECT_EQ(TORVCFileGetKeyValue(kInfo, nullptr, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(TORVCFileGetKeyValue(kInfo, "key", buffer, 0, 0), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
}

TEST_F(SettingsFileTest, CheckKeyValueComparesExactly) {
    // "on" stands here twice with different values. The first line decides, so comparing it with
    // "no" must give 0 even though a later line says "on=no".
    write_settings("on=yes\nupper=YES\nempty=\non=no\n");
    EXPECT_EQ(TORVCFileCheckKeyValue(kInfo, "on", "yes", 0), 1);
    EXPECT_EQ(TORVCFileCheckKeyValue(kInfo, "on", "no", 0), 0);
    EXPECT_EQ(TORVCFileCheckKeyValue(kInfo, "upper", "yes", 0), 0);
    EXPECT_EQ(TORVCFileCheckKeyValue(kInfo, "empty", "", 0), 1);
    // An absent key does not equal the empty string, whereas the line "empty=" does. A missing
    // file and a null key also answer 0, so this call does not tell a failure from a plain no.
    EXPECT_EQ(TORVCFileCheckKeyValue(kInfo, "absent", "", 0), 0);
    EXPECT_EQ(TORVCFileCheckKeyValue("/etc/none.conf", "on", "yes", 0), 0);
    EXPECT_EQ(TORVCFileCheckKeyValue(kInfo, nullptr, "yes", 0), 0);
}

// The result convention differs from the plain key lookup: 0 means found, 1 means not found and -1
// means the file could not be read.
struct SectionCase {
    const char *section;
    const char *key;
    int result;
    const char *value;
};

TEST_F(SettingsFileTest, GetSectionValueFindsKeysInsideTheirSection) {
    // The text sets several traps. "path=/outside" precedes any section, "[ share ]" is a
    // different section from "[share]" and so hides "lost", and a second "[share]" reopens the
    // section so that "late" is found.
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
    // Blanks around the key are dropped on both sides, so " path " finds the line "\t path \t=".
    // Section names get no such leniency, and "shar" does not match as a prefix of "share".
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
    // Three bytes and the NUL fit, so "/share/dir" becomes "/sh". The result is still 0, which
    // means the caller is not told that the value was cut.
    char small[4] = "";
    EXPECT_EQ(TORVCFileGetSectionValue("/usr/qelo/etc/shares.conf", "share", "path", small, sizeof small), 0);
    EXPECT_STREQ(small, "/sh");
    EXPECT_EQ(TORVCFileGetSectionValue("/usr/qelo/etc/none.conf", "share", "path", small, sizeof small), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
}

// ------------------------------------------------------------ the reading rules

// The reading rules written plainly over the whole text, for the readers
// (which stream the file) to agree with: a line ends at "\n", a "\r" before
// it belongs to the line end, an unterminated last line counts.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // The loop stops once nothing is left, so "a\n" is one line and not a line followed by an
    // empty one, and an empty text has no lines.
    while (!text.empty()) {
        size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // One "\r" at most is dropped, and only when a "\n" follows it. "x\r\r\n" gives "x\r", and
        // an unterminated last line "x\r" keeps its "\r".
        if (newline != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    return lines;
}

// The first line "KEY=..." that is not a comment; keys never hold "=".
std::optional<std::string_view> model_value(std::string_view text, std::string_view key) {
    // Without this test the key "a=b" would match the line "a=b=c", whose key is really "a".
    if (key.find('=') != std::string_view::npos)
        return std::nullopt;
    // The length test comes first because it keeps line[key.size()] and front() within the line.
    // An empty key is allowed and finds a line such as "=v", with the value "v".
    for (std::string_view line : lines_of(text))
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=' && line.front() != '#')
            return line.substr(key.size() + 1);
    return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    // Space and tab are the blanks here; a "\r" that survived the line splitting stays part of the
    // text.
    size_t first = text.find_first_not_of(" \t");
    // A text of nothing but blanks gives an empty view. Otherwise both searches succeed: for " a "
    // they both return 1, so the length is 1 - 1 + 1 = 1.
    return first == std::string_view::npos ? std::string_view() : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Inside "[SECTION]" (matched exactly, up to the next line starting with
// "["), the first line that is not a comment whose text before its first
// "=" is the key once both are trimmed; the value trimmed.
std::optional<std::string_view> model_section_value(std::string_view text, std::string_view section,
                                                    std::string_view key) {
    // Starting outside means that entries before the first header belong to no section, not even
    // to the one with an empty name.
    bool inside = false;
    for (std::string_view line : lines_of(text)) {
        // Any line that starts with "[" ends the current section, even a malformed one such as
        // "[a=b", which is never read as an entry.
        if (line.starts_with('[')) {
            // The two extra bytes are the brackets. Section "]" needs the header "[]]" and section
            // "" needs "[]"; the size test also rejects a lone "[" for the empty name.
            inside = line.size() == section.size() + 2 && line.ends_with(']') && line.substr(1, section.size()) == section;
            continue;
        }
        // The line is cut at its first "=", so later ones stay in the value. The comment test
        // looks at the untrimmed line: " #a=1" is an entry with the key "#a", while "#a=1" is a
        // comment.
        size_t equals = line.find('=');
        if (inside && !line.starts_with('#') && equals != std::string_view::npos &&
            trimmed(line.substr(0, equals)) == trimmed(key))
            return trimmed(line.substr(equals + 1));
    }
    return std::nullopt;
}

// What a caller's buffer of `size` bytes (filled with 0x7f) holds after a
// value was copied: the value cut to size - 1 bytes, a NUL, nothing else
// touched.
std::string expected_buffer(std::optional<std::string_view> value, int size) {
    // With no value the buffer stays entirely 0x7f, which states the rule that a lookup that finds
    // nothing writes nothing.
    std::string buffer(static_cast<size_t>(size), '\x7f');
    if (value) {
        // The size must be at least 1, or the subtraction would wrap around. For "abcd" and size 3
        // the length is 2, so the buffer holds "ab" and a NUL.
        size_t length = std::min(value->size(), static_cast<size_t>(size) - 1);
        buffer.replace(0, length, value->substr(0, length));
        buffer[length] = '\0';
    }
    return buffer;
}

// Writes a text to a real file and compares each reader's answer with that of the plain model
// functions above, for many keys, sections and buffer sizes.
class ReadingRulesTest : public qelo::test::RootTest {
protected:
    static constexpr char kFile[] = "/usr/qelo/etc/rules.ini";

    // Every reader on `text`, against the model.
    void expect_model_results(const std::string &text) {
        write_file(kFile, text);
        // Besides ordinary names, these cover the empty key, keys that look like comments, keys
        // with blanks, which the section reader trims and the plain reader does not, and a key
        // holding "=", which must not be found.
        static const char *const kKeys[] = {"a", "ab", "b", "", "#", "#a", "a b", " a ", "a=b"};
        static const char *const kSections[] = {"a", "", "]", " a"};
        // Size 1 holds just the NUL and 3 forces a cut in short values, while 20000 has room for a
        // value made of two 9000-byte runs.
        static const int kSizes[] = {1, 3, 64, 8200, 20000};
        for (const char *key : kKeys) {
            SCOPED_TRACE(std::string("key \"") + key + "\"");
            // The view points into the text, so it stays valid for all the comparisons below.
            std::optional<std::string_view> value = model_value(text, key);
            for (int size : kSizes) {
                std::string buffer(static_cast<size_t>(size), '\x7f');
                int result = TORVCFileGetKeyValue(kFile, key, buffer.data(), size, 0);
                // Copied length plus one if found, otherwise 0. A 9000-byte value gives 3 for size
                // 3 and 64 for size 64; an empty value gives 1.
                int expected = value ? static_cast<int>(std::min(value->size(), static_cast<size_t>(size) - 1)) + 1 : 0;
                ASSERT_EQ(result, expected) << "size " << size;
                // Comparing the whole buffer, not just the string in it, also catches bytes
                // written after the NUL.
                ASSERT_EQ(buffer, expected_buffer(value, size)) << "size " << size;
            }
            // When the key is absent, "x" is merely something to compare with, and each check
            // below must then answer 0.
            std::string same(value.value_or("x"));
            ASSERT_EQ(TORVCFileCheckKeyValue(kFile, key, same.c_str(), 0), value ? 1 : 0);
            // One byte too many at the end, and below one byte missing at the front, must both
            // fail. That catches a comparison that stops early at the end of either text or at the
            // edge of a read buffer.
            ASSERT_EQ(TORVCFileCheckKeyValue(kFile, key, (same + "x").c_str(), 0), 0);
            if (!same.empty()) {
                ASSERT_EQ(TORVCFileCheckKeyValue(kFile, key, same.substr(1).c_str(), 0), 0);
            }
            for (const char *section : kSections) {
                SCOPED_TRACE(std::string("section \"") + section + "\"");
                std::optional<std::string_view> entry = model_section_value(text, section, key);
                for (int size : kSizes) {
                    std::string buffer(static_cast<size_t>(size), '\x7f');
                    ASSERT_EQ(TORVCFileGetSectionValue(kFile, section, key, buffer.data(), size), entry ? 0 : 1);
                    ASSERT_EQ(buffer, expected_buffer(entry, size)) << "size " << size;
                }
            }
        }
    }
};

TEST_F(ReadingRulesTest, ReadersAgreeWithTheRulesOnRandomFiles) {
    // Small pieces that make keys, sections, comments and line ends meet,
    // and long runs that carry lines and values across any buffer.
    const std::vector<std::string> pieces = {
        "a", "b", "=", "#", "[", "]", " ", "\t", "\r", "\n", "\r\n", "\n[a]\n", "\n[ a ]\r\n", "\na=", "\n a = ",
        "\n#a=", "\nab=", "\n[]\n", std::string(9000, 'x'), std::string(8190, ' '), std::string(5000, '\t'),
    };
    // The fixed seed makes the run repeatable, so the file number in the trace leads back to the
    // same text with the same standard library.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    // A count of 0 is possible and gives an empty file.
    std::uniform_int_distribution<int> length(0, 40);
    for (int file = 0; file < 150; ++file) {
        std::string text;
        for (int count = length(random); count > 0; --count)
            text += pieces[pick(random)];
        SCOPED_TRACE("file " + std::to_string(file) + " of " + std::to_string(text.size()) + " bytes");
        // A fatal assertion inside the helper returns from the helper alone. This wrapper stops
        // the test at the first text that disagrees.
        ASSERT_NO_FATAL_FAILURE(expect_model_results(text));
    }
}

TEST_F(ReadingRulesTest, LineEndsAndValuesAcrossEveryBufferBoundary) {
    // A first line long enough to put the value's end, its "\r" and its
    // "\n", or a key and its "=", on each side of a boundary of any buffer
    // up to 64 KiB.
    for (size_t padding : {4080, 4090, 8170, 8180, 8185, 16360, 16370, 65515, 65520, 65525}) {
        // Twelve steps move the line end byte by byte. From a padding of 8185 the heads are 8185
        // to 8196 bytes long and so pass over 8192.
        for (size_t step = 0; step < 12; ++step) {
            std::string head(padding + step, 'p');
            // The tails try a normal "\r\n" followed by a section, a doubled "\r" of which one
            // belongs to the value, and a "\r" at the end of the file that has no "\n" and stays
            // in the value.
            for (const std::string &tail : {std::string("\r\n[a]\r\nb=x\r"), std::string("\r\r\nz"), std::string("\r")}) {
                SCOPED_TRACE("padding " + std::to_string(padding + step));
                // Here the long run lies inside the value of "a", so the trailing blanks and the
                // line end fall near the boundary.
                ASSERT_NO_FATAL_FAILURE(expect_model_results("#\na= " + head + " \t" + tail));
                // Here the run comes first as a line without "=", which pushes the section header
                // and the key towards the boundary, and then again as the value.
                ASSERT_NO_FATAL_FAILURE(expect_model_results(head + "\n[a]\n a =" + head + "  " + tail));
            }
        }
    }
}

// ------------------------------------------------------------ writing

TEST_F(SettingsFileTest, SetKeyValueKeepsEveryOtherByte) {
    // Mixed line ends, a comment holding "=", a repeated key and an unterminated last line: each
    // is something that a rewrite of the whole file could easily normalise by accident.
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
    // Skipping the six bytes of "alpha=" replaces just the "1". The "\r\n" after it and the later
    // "alpha=3" must survive.
    expected.replace(expected.find("alpha=1") + 6, 1, "new value = 9");
    EXPECT_EQ(settings(), expected);

    ASSERT_EQ(TORVCINFOSetKeyValue("beta", ""), 0);
    expected.replace(expected.find("beta=2"), 6, "beta=");
    EXPECT_EQ(settings(), expected);

    ASSERT_EQ(TORVCINFOSetKeyValue("gamma", "g"), 0);
    // The last line "last=x" has no line end, so one must be added before the new entry; otherwise
    // the file would read "last=xgamma=g". The next key needs no such help because the file now
    // ends in "\n".
    expected += "\ngamma=g\n";
    EXPECT_EQ(settings(), expected);

    ASSERT_EQ(TORVCINFOSetKeyValue("delta", "d"), 0);
    expected += "delta=d\n";
    EXPECT_EQ(settings(), expected);
    EXPECT_EQ(get("alpha"), "new value = 9");
    EXPECT_TRUE(strays().empty());
}

TEST_F(SettingsFileTest, SetKeyValueKeepsTheFileMode) {
    // The first half changes an existing key and the second appends a new one, so both ways of
    // writing must carry the old mode over.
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
    // With no old file to take a mode from, the new one gets 0644.
    EXPECT_EQ(mode_of("etc/qeloinfo.conf"), 0644u);
}

TEST_F(SettingsFileTest, SetKeyValueRefusesTextsThatWouldPlantLines) {
    const std::string before = "a=1\nb=2";
    write_settings(before);
    struct Refused {
        const char *key;
        const char *value;
    };
    // A line break would let one call write a second entry, as "1\nb" would. A key with "=" would
    // read back under another name: "a=b" set to "v" gives the line "a=b=v", which is key "a".
    const Refused cases[] = {
        {"", "v"},     {"a=b", "v"},   {"=", "v"},     {"k\nb", "v"},  {"k\r", "v"},
        {"a", "1\nb"}, {"a", "1\r"},   {"a", "\n"},    {nullptr, "v"}, {"a", nullptr},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.key != nullptr ? c.key : "(null)");
        // Clearing the error first keeps the code left by the previous case from satisfying the
        // check below.
        TORVCErrSetEx(0, "", 0);
        EXPECT_EQ(TORVCINFOSetKeyValue(c.key, c.value), -1);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
        EXPECT_EQ(settings(), before);
    }
    EXPECT_TRUE(strays().empty());
}

TEST_F(SettingsFileTest, SetKeyValueWorksWhileTheSettingsLockIsHeld) {
    write_settings("a=1\n");
    // The same process holds the lock during the update, so the writer must neither wait for it
    // nor fail because of it.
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
        // Separate processes share no memory, so the updates can be kept apart only by something
        // that works between processes. Two overlapping read-and-replace cycles would otherwise
        // drop a key.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int index = 0; index < kKeysEach; ++index) {
                std::string key = "p" + std::to_string(process) + "k" + std::to_string(index);
                std::string value = "v" + std::to_string(process) + "-" + std::to_string(index);
                failures += TORVCINFOSetKeyValue(key.c_str(), value.c_str()) != 0;
            }
            // _exit ends the child without running the parent's exit handlers or flushing its
            // inherited output a second time. The status carries the child's failures back to the
            // parent.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    qelo::test::expect_children_succeed(children);
    std::string text = settings();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // rfind from position 0 can match only at the start, so this checks that the original lines
    // are still first and unchanged.
    EXPECT_EQ(text.rfind("# shared by all\nbase=0\n", 0), 0u);
    std::map<std::string, std::string> values;
    size_t lines = 0;
    for (size_t at = 0; at < text.size(); ++lines) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        size_t equals = line.find('=');
        if (line[0] != '#') {
            EXPECT_NE(equals, std::string::npos) << line;
            // emplace reports false for a key already present, so an update that was appended
            // twice fails here.
            EXPECT_TRUE(values.emplace(line.substr(0, equals), line.substr(equals + 1)).second) << line;
        }
        at = end + 1;
    }
    // The two original lines plus 8 * 200 new ones make 1602. A lost update lowers the count.
    EXPECT_EQ(lines, 2u + kProcesses * kKeysEach);
    for (int process = 0; process < kProcesses; ++process)
        for (int index = 0; index < kKeysEach; ++index)
            ASSERT_EQ(values["p" + std::to_string(process) + "k" + std::to_string(index)],
                      "v" + std::to_string(process) + "-" + std::to_string(index));
}

// Pairs a system function that is made to fail with the error code the writer must report for it.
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
        // The file is written afresh for each case, so damage in one case cannot spill into the
        // next, and 0640 differs from the 0644 a newly created file gets.
        write_file("etc/qeloinfo.conf", before, 0640);
        // The filter limits the fault to calls that concern the settings file.
        fail(c.function).when_contains("qeloinfo.conf");
        EXPECT_EQ(TORVCINFOSetKeyValue("a", "changed"), -1);
        EXPECT_EQ(TORVCErrGet(), c.code);
        qelo::test::clear_faults();
        EXPECT_EQ(settings(), before);
        EXPECT_EQ(mode_of("etc/qeloinfo.conf"), 0640u);
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(strays().empty()) << strays().front();
    }
    // A normal write must succeed after the whole series, which shows that the failures left
    // nothing behind that blocks later writers.
    EXPECT_EQ(TORVCINFOSetKeyValue("a", "changed"), 0);
    EXPECT_EQ(get("a"), "changed");
}

// ------------------------------------------------------------ files

TEST_F(SettingsFileTest, ReadLinesKeepsLineEnds) {
    write_file("usr/qelo/etc/rules.conf", "one\ntwo\r\n\nlast");
    TORVSzList *list = TORVCSzListAlloc(1024);
    // The result is the number of items in the list after reading. Each item keeps its own line
    // end, so a missing one on the last line remains visible.
    EXPECT_EQ(TORVCFileReadLines("/usr/qelo/etc/rules.conf", &list), 4);
    ASSERT_EQ(list->nItem, 4);
    EXPECT_STREQ(list->pszItem[0], "one\n");
    EXPECT_STREQ(list->pszItem[1], "two\r\n");
    EXPECT_STREQ(list->pszItem[2], "\n");
    EXPECT_STREQ(list->pszItem[3], "last");

    write_file("usr/qelo/etc/empty.conf", "");
    // The second read appends to the same list, so the result is the old total of 4 and not the 0
    // lines just read.
    EXPECT_EQ(TORVCFileReadLines("/usr/qelo/etc/empty.conf", &list), 4);
    EXPECT_EQ(list->nItem, 4) << "an empty file adds no items";

    // A failed read leaves the items already collected in place, and the list still belongs to the
    // caller, who frees it.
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
    // Starting from a null pointer, the reader creates the list itself; the caller still has to
    // free it.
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
    // A directory counts as existing too, while a null path is answered with 0.
    EXPECT_EQ(TORVCFileExist("/usr/qelo/etc"), 1);
    EXPECT_EQ(TORVCFileExist("/usr/qelo/etc/none.conf"), 0);
    EXPECT_EQ(TORVCFileExist(nullptr), 0);
}

// Only a look that finds nothing there means "no file"; any other failure of
// the look (running out of memory included) is a failure, never a 0.
TEST_F(SettingsFileTest, FileExistFailsWhenItCannotLook) {
    write_file("usr/qelo/etc/here.conf", "");
    struct Look {
        int error;
        int result;
    };
    // ENOENT and ENOTDIR both say that nothing is there. The other errors leave the question open,
    // so they must give -1 and an error code.
    const Look cases[] = {{EACCES, -1}, {ELOOP, -1}, {EIO, -1}, {ENAMETOOLONG, -1}, {ENOENT, 0}, {ENOTDIR, 0}};
    for (const Look &c : cases) {
        SCOPED_TRACE(strerror(c.error));
        TORVCErrSetEx(0, "", 0);
        fail("stat").when_contains("here.conf").with_errno(c.error);
        EXPECT_EQ(TORVCFileExist("/usr/qelo/etc/here.conf"), c.result);
        qelo::test::clear_faults();
        // A plain "no file" must leave the error at the 0 set above.
        EXPECT_EQ(TORVCErrGet(), c.result < 0 ? TORV_ERR_OPEN : 0);
    }
    // This path is too long for the real system as well, so the failure arises without a planned
    // fault.
    const std::string too_long = "/usr/qelo/etc/" + std::string(5000, 'n');
    EXPECT_EQ(TORVCFileExist(too_long.c_str()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    if (qelo::test::malloc_faults_available()) {
        fail("malloc").always();
        // The result is kept and the fault cleared before the check, because the test library
        // needs memory of its own.
        int result = TORVCFileExist("/usr/qelo/etc/here.conf");
        qelo::test::clear_faults();
        EXPECT_EQ(result, 1) << "with no memory left";
    }
}

TEST_F(SettingsFileTest, MaxConnectionsComesFromThePlatformFile) {
    // No platform file has been written yet, and the answer is 0, not an error.
    EXPECT_EQ(TORVCMaxConnectionGet(), 0);
    set_max_connections(64);
    EXPECT_EQ(TORVCMaxConnectionGet(), 64);
    // A word, a negative number, an empty value and a missing key all fall back to the same 0 as a
    // missing file.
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
    // Each round fails one allocation later than the last, until the call makes fewer than nth
    // allocations and succeeds. If it makes three, rounds 1 to 3 must fail cleanly and round 4
    // must write the change.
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
    // Without this check the loop could run out at its limit without ever having seen the
    // successful write.
    EXPECT_TRUE(succeeded);

    write_settings(before);
    TORVSzList *list = nullptr;
    fail("malloc").always();
    int read_result = TORVCFileReadLines(kInfo, &list);
    int read_code = TORVCErrGet();
    qelo::test::clear_faults();
    EXPECT_EQ(read_result, -1);
    EXPECT_EQ(read_code, TORV_ERR_NO_MEMORY);
    // The caller's pointer stays null, so there is no half-built list to free.
    EXPECT_EQ(list, nullptr);
}

// The readers allocate nothing, so no shortage of memory can make a key
// look absent, a check say no or a figure fall back to its default.
TEST_F(SettingsFileTest, ReadersGiveTheRightAnswerWithNoMemoryLeft) {
    if (!qelo::test::malloc_faults_available())
        GTEST_SKIP() << "allocation faults need the plain allocator";
    // The value is far longer than the 64-byte buffer below, so it must be cut correctly without
    // any help from the heap.
    const std::string long_value(20000, 'v');
    write_settings("# a=no\r\na=1\r\nlong=" + long_value + "\nenabled=yes");
    write_file("usr/qelo/etc/services/ftpd.conf", "exec=/bin/true\nenabled=yes\n");
    write_file("usr/qelo/etc/shares.conf", "[Public]\n  path =  /share/Public \t\n");
    set_max_connections(64);
    struct Read {
        const char *what;
        // Lambdas without captures convert to this plain pointer, so making the call needs no
        // allocation that could fail by itself.
        int (*read)(char *buffer, int size);
        int result;
        const char *value;  // null: the buffer is not looked at
    };
    // Found values again give the copied length plus one: "1" gives 2, and the long value gives 63
    // + 1 = 64.
    const Read cases[] = {
        {"key", [](char *b, int n) { return TORVCFileGetKeyValue(kInfo, "a", b, n, 0); }, 2, "1"},
        {"absent key", [](char *b, int n) { return TORVCFileGetKeyValue(kInfo, "b", b, n, 0); }, 0, ""},
        {"long value", [](char *b, int n) { return TORVCFileGetKeyValue(kInfo, "long", b, n, 0); }, 64,
         "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"},
        {"missing file", [](char *b, int n) { return TORVCFileGetKeyValue("/etc/none.conf", "a", b, n, 0); }, -1, ""},
        {"check", [](char *, int) { return TORVCFileCheckKeyValue(kInfo, "enabled", "yes", 0); }, 1, nullptr},
        {"check a service file",
         [](char *, int) { return TORVCFileCheckKeyValue("/usr/qelo/etc/services/ftpd.conf", "enabled", "yes", 0); },
         1, nullptr},
        {"section", [](char *b, int n) { return TORVCFileGetSectionValue("/usr/qelo/etc/shares.conf", "Public", "path", b, n); },
         0, "/share/Public"},
        {"max connections", [](char *, int) { return TORVCMaxConnectionGet(); }, 64, nullptr},
    };
    for (const Read &c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[64] = "";
        // Nothing but the reader runs while allocation fails; the checks wait until the fault is
        // cleared.
        fail("malloc").always();
        int result = c.read(buffer, sizeof buffer);
        qelo::test::clear_faults();
        EXPECT_EQ(result, c.result);
        if (c.value != nullptr) {
            EXPECT_STREQ(buffer, c.value);
        }
    }
}

}  // namespace
