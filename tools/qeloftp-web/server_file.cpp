/*
 * Reads one fixed file and maps the three read results to an Outcome: an absent file is still a
 * success, an unreadable one carries the read error, and text that was read goes both into the
 * JSON and beside it.
 */
#include "server_file.h"

#include <string>

#include "root_file.h"

namespace qeloweb {
namespace {

constexpr char kServerFile[] = "/etc/opentftp.ini";

}  // namespace

qeloctl::Outcome tftp_server_file() {
    std::string text;
    std::string error;
    switch (qeloctl::read_root_file(kServerFile, text, error)) {
    case qeloctl::FileRead::kAbsent:
        return {qeloctl::kOk, {{"file", kServerFile}, {"exists", false}, {"text", ""}}, "", ""};
    case qeloctl::FileRead::kUnreadable:
        return {qeloctl::kFailed, qeloctl::Json::object(), "", error};
    case qeloctl::FileRead::kRead:
        break;
    }
    return {qeloctl::kOk, {{"file", kServerFile}, {"exists", true}, {"text", text}}, text, ""};
}

}  // namespace qeloweb
