// The man page's FIELDS section against the tables of field words: each
// verb that changes fields lists every field of its table, by group, with
// the table's group, label, unit and help, and nothing else.
#include <algorithm>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "qelo_test.h"

namespace {

struct Entry {
    std::string verb;
    std::string name;
    std::string group;
    std::string label;
    std::string unit;
    std::string help;
    bool operator==(const Entry &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Entry &entry) {
    return out << entry.verb << " " << entry.name << " {" << entry.group << " | " << entry.label << " | "
               << entry.unit << " | " << entry.help << "}";
}

// A line of the page as it reads: "\-" is a dash, and a macro's argument
// may be quoted.
std::string plain(std::string line) {
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
        line = line.substr(1, line.size() - 2);
    return line;
}

// What follows `macro` and a space on `line`, or nullopt when the line is
// not that macro.
std::optional<std::string> argument_of(const std::string &line, std::string_view macro) {
    const std::string head = std::string(macro) + " ";
    if (!line.starts_with(head))
        return std::nullopt;
    return plain(line.substr(head.size()));
}

// The entries of the FIELDS section: ".SS VERB", ".I GROUP", then for each
// field ".TP", ".B NAME", "LABEL (unit: UNIT).", ".br", "HELP".
std::vector<Entry> man_page_fields() {
    std::ifstream page(QELO_SOURCE_DIR "/tools/qeloftpctl/qeloftpctl.1");
    std::vector<std::string> lines;
    bool in_fields = false;
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with(".SH"))
            in_fields = line == ".SH FIELDS";
        else if (in_fields)
            lines.push_back(line);
    }
    const std::regex label_line(R"(^(.*?)(?: \(unit: (.*)\))?\.$)");
    std::vector<Entry> entries;
    std::string verb;
    std::string group;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto argument = argument_of(lines[i], ".SS")) {
            verb = *argument;
            group.clear();
        } else if (const auto argument = argument_of(lines[i], ".I")) {
            group = *argument;
        } else if (lines[i] == ".TP" && !verb.empty()) {
            Entry entry{verb, "", group, "", "", ""};
            std::smatch label;
            const bool whole = i + 4 < lines.size() && argument_of(lines[i + 1], ".B") &&
                               std::regex_match(lines[i + 2], label, label_line) && lines[i + 3] == ".br";
            EXPECT_TRUE(whole) << "an entry of " << verb << " that is not NAME, LABEL, .br, HELP at line " << i;
            if (!whole)
                continue;
            entry.name = *argument_of(lines[i + 1], ".B");
            entry.label = plain(label[1]);
            entry.unit = plain(label[2]);
            entry.help = plain(lines[i + 4]);
            entries.push_back(entry);
            i += 4;
        }
    }
    return entries;
}

std::vector<Entry> table_fields() {
    struct Table {
        std::string_view verb;
        std::span<const qeloctl::NamedFieldWords> fields;
    };
    const Table tables[] = {
        {"ftp set", qeloctl::ftp_field_words()},
        {"ftp option set", qeloctl::ftp_option_words()},
        {"tftp set", qeloctl::tftp_field_words()},
    };
    // By group, each group where its first field stands, as a verb's
    // --help lists them.
    std::vector<Entry> entries;
    for (const Table &table : tables) {
        std::vector<std::string_view> groups;
        for (const qeloctl::NamedFieldWords &field : table.fields)
            if (std::find(groups.begin(), groups.end(), field.words.group) == groups.end())
                groups.push_back(field.words.group);
        for (std::string_view group : groups)
            for (const qeloctl::NamedFieldWords &field : table.fields)
                if (field.words.group == group)
                    entries.push_back({std::string(table.verb), std::string(field.name), std::string(group),
                                       std::string(field.words.label), std::string(field.words.unit),
                                       std::string(field.words.help)});
    }
    return entries;
}

TEST(FieldWords, TheManPageListsEveryFieldWithTheTablesWords) {
    const std::vector<Entry> described = man_page_fields();
    const std::vector<Entry> table = table_fields();
    ASSERT_FALSE(table.empty());
    for (std::size_t i = 0; i < std::max(described.size(), table.size()); ++i) {
        if (i >= described.size()) {
            ADD_FAILURE() << "the man page lacks " << table[i];
        } else if (i >= table.size()) {
            ADD_FAILURE() << "the man page lists a field no table has: " << described[i];
        } else {
            EXPECT_EQ(described[i], table[i]) << "entry " << i;
        }
    }
}

}  // namespace
