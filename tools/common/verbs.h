// The one table of qeloftpctl's groups and verbs.
//
// Every list of verbs comes from this table or is checked against it:
// qeloftpctl's help of each group and of the program, the message when a
// group is given without a verb, `qeloftpctl --list-verbs` (which the bash
// completion reads), and, by the tests, the man page's COMMANDS section and
// the console's API routes.
//
// Adding a verb (the one way):
//   1. a row in kVerbRows (verbs.cpp), in the order the group's help lists
//      it: the verb's path ("ftp reload"), what follows it in its usage
//      ("NAME=VALUE ...", "" for nothing) and one line of what it does;
//   2. its registration in its group's verb adder (tools/qeloftpctl/
//      *_verbs.cpp), with its full --help text, which begins with
//      "Usage: qeloftpctl PATH";
//   3. its entry (.TP) in the man page's COMMANDS section;
//   4. when the console does it too, the route names the verb.
// A registration without its row stops qeloftpctl with an error naming it,
// and the tests refuse a row without a registration or a man page entry.
// A new group is a row in kGroupRows as well.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qeloctl {

// A group of verbs ("ftp"), or a group inside a group ("ftp option").
struct GroupRow {
    std::string_view path;
    std::string_view summary;
};

// One line of a group's verb listing.  A verb that takes two forms of words
// has a row for each ("chroot delete").
struct VerbRow {
    std::string_view path;      // "ftp option get"
    std::string_view synopsis;  // "NAME"
    std::string_view summary;   // "print a single option (timeout, fips, ascii, umask, utf8)"
};

std::span<const GroupRow> group_rows();
std::span<const VerbRow> verb_rows();

// Whether `path` is a group, or a verb, of the table.
bool is_group(std::string_view path);
bool is_verb(std::string_view path);

// The top-level groups' listing for the program's help: one line a group,
// "  ftp      SUMMARY".
std::string group_listing();

// The listing of the verbs under `group` (those of its inner groups too,
// "option get NAME"), one line a row, the summaries aligned.
std::string verb_listing(std::string_view group);

// The words that may follow `group` directly: its verbs and inner groups,
// in the table's order, each once ("show", "set", "option", ...).
std::vector<std::string_view> next_words(std::string_view group);

// "ftp needs a verb (show, set, ... or status)".
std::string missing_verb_message(std::string_view group);

// Every verb path, once each, in the table's order.
std::vector<std::string_view> verb_paths();

}  // namespace qeloctl
