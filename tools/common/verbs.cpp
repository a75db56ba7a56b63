// The table of qeloftpctl's groups and verbs, and the listings made from it.
// How to add a verb: verbs.h.
#include "verbs.h"

#include <algorithm>
#include <array>

namespace qeloctl {
namespace {

// Listings keep this order. The size is written out, so it must grow with a new row; set too high,
// it would leave an empty row, and is_group() would then accept an empty path. A path with a space
// in it is a group inside another and is left out of group_listing().
constexpr std::array<GroupRow, 6> kGroupRows{{
    {"ftp", "FTP server settings, single FTP options, passive ports, shares"},
    {"ftp option", "single FTP options"},
    {"ftp tls", "the FTP server's TLS certificate"},
    {"chroot", "FTP chroot rules and users' chroot directories"},
    {"sftp", "SFTP settings and the SSH daemon's SFTP side"},
    {"tftp", "TFTP settings, its server file and its service"},
}};

// A path is the group's words, a space and the verb, and under() relies on exactly one space
// there. Rows keep this order in the listings and in the message for a missing verb. A path may
// stand in two rows when the verb has two forms, as "chroot delete" does; next_words() and
// verb_paths() name it once, while verb_listing() shows both.
constexpr VerbRow kVerbRows[] = {
    {"ftp show", "", "print the FTP settings record"},
    {"ftp set", "NAME=VALUE ...", "change fields of the record and store it"},
    {"ftp option get", "NAME", "print a single option (timeout, fips, ascii, umask, utf8)"},
    {"ftp option set", "NAME VALUE", "store a single option"},
    {"ftp pasv-range", "", "print the default passive port range"},
    {"ftp shares", "[--option N]", "list the shares FTP may offer"},
    {"ftp check", "", "what is wrong with the stored FTP settings"},
    {"ftp server-config", "[--write DIR]", "the FTP server's configuration"},
    {"ftp start", "", "start the FTP server (the services ftpd and ftpd-ssl)"},
    {"ftp stop", "", "stop the FTP server"},
    {"ftp restart", "", "restart the FTP server"},
    {"ftp status", "", "tell whether the FTP server runs, and with which settings"},
    {"ftp reload", "[--dry-run]", "have the running server take the stored settings"},
    {"ftp enable", "SERVICE", "enable ftpd (plain FTP) or ftpd-ssl (FTP over TLS)"},
    {"ftp disable", "SERVICE", "disable ftpd or ftpd-ssl"},
    {"ftp tls show", "", "print the FTP server's TLS certificate"},
    {"ftp tls import", "CERT KEY", "install a certificate and its key"},

    {"chroot list", "", "the rules of the rule file"},
    {"chroot parse", "RULE", "kind, id and target of a rule"},
    {"chroot format", "user|group ID TARGET", "the rule line for these fields"},
    {"chroot name", "RULE", "the account a rule is for"},
    {"chroot path", "USER", "the chroot directory of a user"},
    {"chroot check", "", "what is wrong with the rule file"},
    {"chroot explain", "USER", "why USER lands where they do"},
    {"chroot add", "user|group ID TARGET", "add a rule (--first: before the others)"},
    {"chroot delete", "--uid|--gid ID...", "remove rules by account id"},
    {"chroot delete", "--user|--group NAME...", "remove rules by account name"},
    {"chroot delete-domain", "", "remove rules of missing or domain accounts"},
    {"chroot set-home", "LIST | --clear", "home rules for the listed users only"},

    {"sftp show", "", "print the SFTP settings"},
    {"sftp server-config", "[--write DIR [--jails]]", "the SSH daemon's configuration"},
    {"sftp start", "", "start the SSH daemon serving SFTP (the sftp service)"},
    {"sftp stop", "", "stop the SSH daemon"},
    {"sftp restart", "", "restart the SSH daemon"},
    {"sftp log-relay", "", "relay the SFTP sessions' log lines (the launcher runs it)"},
    {"sftp hup", "", "make the SSH daemon reload its SFTP side"},
    {"sftp status", "", "tell whether SFTP is enabled and the SSH daemon runs"},

    {"tftp show", "", "print the TFTP settings"},
    {"tftp set", "NAME=VALUE...", "change the named settings and store them"},
    {"tftp server-file", "", "print the TFTP server's file that the settings produced"},
    {"tftp start", "", "start the TFTP service"},
    {"tftp stop", "", "stop the TFTP service"},
    {"tftp restart", "", "restart the TFTP service"},
    {"tftp status", "", "tell whether the TFTP service runs"},
};

// `path` with the words of `group` and the space after them taken off, or
// empty when `path` is not under `group`.
std::string_view under(std::string_view path, std::string_view group) {
    // The length test comes first, so that path[group.size()] exists and at least one character
    // follows the space; a result is therefore empty only for a path outside the group. The space
    // test keeps a group from matching a longer word that merely begins like it. "ftp option get"
    // under "ftp" gives "option get", under "ftp option" just "get".
    if (path.size() <= group.size() + 1 || !path.starts_with(group) || path[group.size()] != ' ')
        return {};
    return path.substr(group.size() + 1);
}

// Without a space find() gives npos and substr() takes everything, so a single word, or nothing,
// comes back whole.
std::string_view first_word(std::string_view words) { return words.substr(0, words.find(' ')); }

// The rows laid out in two columns, the second starting after the longest
// first one and at least three spaces.
template <class Row, class Left>
std::string two_columns(const std::vector<Row> &rows, Left left) {
    // The first pass finds the longest left text, so width - first.size() in the second cannot go
    // below zero. This needs `left` to give the same text for a row both times. In group_listing()
    // the longest is "chroot" with 6, so "ftp" is followed by 6 - 3 + 3 = 6 spaces.
    std::size_t width = 0;
    for (const Row &row : rows)
        width = std::max(width, left(row).size());
    std::string text;
    for (const Row &row : rows) {
        const std::string first = left(row);
        text += "  " + first + std::string(width - first.size() + 3, ' ') + std::string(row.summary) + "\n";
    }
    return text;
}

}  // namespace

// Both spans point at constant tables of this file, so callers may keep them for as long as the
// program runs.
std::span<const GroupRow> group_rows() { return kGroupRows; }
std::span<const VerbRow> verb_rows() { return kVerbRows; }

// Compares the whole path, so "ftp option" is a group but "ftp opt" is not.
bool is_group(std::string_view path) {
    return std::ranges::any_of(kGroupRows, [&](const GroupRow &row) { return row.path == path; });
}

// True only for a complete path: "ftp tls" is a group and no verb, "ftp tls show" is a verb.
bool is_verb(std::string_view path) {
    return std::ranges::any_of(kVerbRows, [&](const VerbRow &row) { return row.path == path; });
}

std::string group_listing() {
    std::vector<GroupRow> top;
    std::ranges::copy_if(kGroupRows, std::back_inserter(top),
                         [](const GroupRow &row) { return row.path.find(' ') == std::string_view::npos; });
    return two_columns(top, [](const GroupRow &row) { return std::string(row.path); });
}

// Takes in the verbs of inner groups as well: the listing for "ftp" has "option get NAME" and "tls
// show" among its rows. A path that is no group gives an empty text.
std::string verb_listing(std::string_view group) {
    std::vector<VerbRow> rows;
    std::ranges::copy_if(kVerbRows, std::back_inserter(rows),
                         [&](const VerbRow &row) { return !under(row.path, group).empty(); });
    return two_columns(rows, [&](const VerbRow &row) {
        const std::string_view rest = under(row.path, group);
        return row.synopsis.empty() ? std::string(rest) : std::string(rest) + " " + std::string(row.synopsis);
    });
}

// The words that can follow `group`, each once and in table order. An inner group counts as one
// word: for "ftp" the rows "ftp option get" and "ftp option set" together add "option".
std::vector<std::string_view> next_words(std::string_view group) {
    std::vector<std::string_view> words;
    for (const VerbRow &row : kVerbRows) {
        const std::string_view word = first_word(under(row.path, group));
        // A row outside the group leaves an empty word here and is passed over. The search through
        // `words` is linear, which is enough for a table this short.
        if (!word.empty() && std::ranges::find(words, word) == words.end())
            words.push_back(word);
    }
    return words;
}

// Builds the message from the table, so a new verb appears in it without a change here. For "ftp
// option" it reads "ftp option needs a verb (get or set)".
std::string missing_verb_message(std::string_view group) {
    const std::vector<std::string_view> words = next_words(group);
    std::string list;
    // The test for the first word comes before the one for the last, so a group with a single verb
    // gets no " or " in front of it.
    for (std::size_t i = 0; i < words.size(); ++i)
        list += std::string(i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + std::string(words[i]);
    return std::string(group) + " needs a verb (" + list + ")";
}

// Each path once, at the place of its first row; the views point into the table's own text and
// stay valid after the call.
std::vector<std::string_view> verb_paths() {
    std::vector<std::string_view> paths;
    for (const VerbRow &row : kVerbRows)
        if (std::ranges::find(paths, row.path) == paths.end())
            paths.push_back(row.path);
    return paths;
}

}  // namespace qeloctl
