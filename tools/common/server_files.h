// What the generators of the sample root's servers' files (proftpd's,
// sshd's) share: configuration text built a line at a time, arguments that
// cannot change what a directive says, and files replaced whole.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "outcome.h"

namespace qeloctl {

bool has_control_character(std::string_view text);

// Text that a comment line can carry: control characters become '?'.
std::string printable(std::string_view text);

// What a server reads in a directive's argument as more than the text
// itself: a quote or a backslash (they end or escape a quoted argument), a
// control character (a line break starts a directive of its own) and '%',
// which starts a variable that proftpd replaces as it reads its file
// (%{env:NAME}, ...) and a token that sshd replaces (%u, %h, ...).
bool is_literal_text(std::string_view text);

// Text as one quoted argument of a directive (proftpd's and sshd's
// configurations quote alike), or nothing when the server would not take
// it literally.
std::optional<std::string> as_quoted(std::string_view text);

// A path as one quoted argument of a directive, or nothing when the server
// would not take it literally: beyond as_quoted, a wildcard ('*', '?', '[':
// proftpd's <Directory> matches its path as a pattern, <Anonymous> refuses
// one) or a leading '~' (a home directory).
std::optional<std::string> as_argument(std::string_view path);

// A configuration file's text, built a line at a time.
class Text {
public:
    Text &line(std::string_view text = {})
    {
        text_.append(text).push_back('\n');
        return *this;
    }
    Text &comment(std::string_view text) { return line("# " + printable(text)); }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// A configuration `text` as a command shows it: JSON {"configuration":
// TEXT}, the text itself; kFailed with `error` when `text` is empty (it
// could not be made).
Outcome printed_configuration(std::string text, const std::string &error);

// Replaces `path` with `content` through the shared whole-file replacement
// (base/atomic_file.h): a temporary file beside it, synced, renamed into
// place and the directory synced.  The file gets exactly `mode` (a user
// file holds password hashes: 0600 whatever it was); no lock serialises
// these writers, so temporaries are left to their own writers.  False with
// `error` ("cannot write PATH: CAUSE").
bool replace_file(const std::string &path, std::string_view content, mode_t mode, std::string &error);

// Makes the directory `dir` when missing and gives it mode 0755 (a server
// refuses files in a directory others may write); in a runtime directory
// it is held to their rule instead (runtime_dir.h).  False with `error`.
bool make_server_directory(const std::string &dir, std::string &error);

// One file of a server, as written into its directory.
struct ServerFile {
    std::string_view key;   // its name in the outcome
    std::string_view name;  // its file name
    std::string content;
    mode_t mode;
};

// Replaces each of `files` in `dir` (replace_file), in the order given:
// JSON {KEY: PATH, ...}, text "KEY: PATH" lines; kFailed at the first
// file that cannot be written.
Outcome write_server_files(const std::string &dir, std::initializer_list<ServerFile> files);
Outcome write_server_files(const std::string &dir, const std::vector<ServerFile> &files);

}  // namespace qeloctl
