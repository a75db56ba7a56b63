/*
 * Turns text into quoted directive arguments, or refuses it, and puts finished configuration files
 * into a server's directory. The text checks build on each other: as_argument adds its path rules
 * to as_quoted, which relies on is_literal_text. Writing a set of files does not call
 * make_server_directory, so a caller that needs the directory made does that first.
 */
#include "server_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"
#include "command_support.h"
#include "root_path.h"
#include "runtime_dir.h"

namespace qeloctl {

bool has_control_character(std::string_view text)
{
    // Without the cast, a platform with signed char would see UTF-8 bytes as negative, thus below
    // 0x20, and take accented letters for control characters.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string printable(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

bool is_literal_text(std::string_view text)
{
    return text.find_first_of("\"\\%") == std::string_view::npos && !has_control_character(text);
}

std::optional<std::string> as_quoted(std::string_view text)
{
    // Refuses instead of escaping: `a b` comes back in quotes, `50%` gives nothing, and empty text
    // gives a bare pair of quotes.
    if (!is_literal_text(text))
        return std::nullopt;
    return "\"" + std::string(text) + "\"";
}

std::optional<std::string> as_argument(std::string_view path)
{
    if (path.find_first_of("*?[") != std::string_view::npos || path.starts_with('~'))
        return std::nullopt;
    return as_quoted(path);
}

Outcome printed_configuration(std::string text, const std::string &error)
{
    if (text.empty())
        return failed_with(error);
    Outcome outcome;
    // The JSON takes its copy before the next line moves `text` away.
    outcome.json = {{"configuration", text}};
    outcome.text = std::move(text);
    return outcome;
}

bool replace_file(const std::string &path, std::string_view content, mode_t mode, std::string &error)
{
    if (qelo::replace_file(path, content, qelo::Replacement{mode, false, false}, nullptr) == 0)
        return true;
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
}

namespace {

// In a runtime directory (the default ones, /var/run/qelo/ftpd and
// /var/run/qelo/sftp) the directory is held to the runtime directories'
// rule: one that another user made or may write into is refused, never
// changed.  Elsewhere it is made as needed and given mode 0755: the
// servers refuse files in a directory that others may write.
bool make_runtime_server_directory(std::string_view fixed, std::string &error)
{
    if (qelo::make_runtime_directory(fixed))
        return true;
    // Kept now, since the calls in the loop below may change errno before the last message needs
    // it.
    const int cause = errno;
    // Climbs from the directory towards its parents, for example from /var/run/qelo/ftpd to
    // /var/run/qelo, so the message names the level that is refused, which may be a parent.
    for (std::string_view at = fixed; qelo::in_runtime_directory(at); at = at.substr(0, at.rfind('/')))
        if (std::string refusal = qelo::runtime_directory_refusal(at); !refusal.empty()) {
            error = "refusing the directory " + std::string(at) + ": " + refusal;
            return false;
        }
    error = "cannot make the directory " + std::string(fixed) + ": " + std::strerror(cause);
    return false;
}

}  // namespace

bool make_server_directory(const std::string &dir, std::string &error)
{
    if (const std::string_view fixed = qelo::fixed_path_of(dir); qelo::in_runtime_directory(fixed))
        return make_runtime_server_directory(fixed, error);
    std::error_code made;
    // An existing directory is no error here, so its mode is set too; parents made on the way keep
    // their default mode.
    std::filesystem::create_directories(dir, made);
    if (!made)
        std::filesystem::permissions(dir, std::filesystem::perms(0755), made);
    if (made)
        error = "cannot make the directory " + dir + ": " + made.message();
    return !made;
}

namespace {

template <class Files>
Outcome write_each(const std::string &dir, const Files &files)
{
    Outcome outcome;
    std::string error;
    for (const ServerFile &file : files) {
        const std::string path = dir + "/" + std::string(file.name);
        // Stops at the first failure without undoing anything: if the second of three files fails,
        // the first stays replaced and the third is untouched.
        if (!replace_file(path, file.content, file.mode, error))
            return failed_with(error);
        outcome.json[std::string(file.key)] = path;
        outcome.text += std::string(file.key) + ": " + path + "\n";
    }
    return outcome;
}

}  // namespace

Outcome write_server_files(const std::string &dir, std::initializer_list<ServerFile> files)
{
    return write_each(dir, files);
}

Outcome write_server_files(const std::string &dir, const std::vector<ServerFile> &files)
{
    return write_each(dir, files);
}

}  // namespace qeloctl
