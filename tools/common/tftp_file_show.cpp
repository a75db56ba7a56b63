/*
 * Maps the three ways of reading the TFTP server's file onto an outcome: absence counts as
 * success, and text that was read goes out both inside the JSON and beside it.
 */
#include "tftp_file_show.h"

#include <string>

#include "fixed_paths.h"
#include "root_file.h"

namespace qeloctl {

Outcome tftp_server_file() {
    std::string text;
    std::string error;
    switch (read_root_file(qelo::kTftpServerFile, text, error)) {
    case FileRead::kAbsent:
        return {kOk, {{"file", qelo::kTftpServerFile}, {"exists", false}, {"text", ""}}, "", "", ""};
    case FileRead::kUnreadable:
        return {kFailed, Json::object(), "", error, ""};
    case FileRead::kRead:
        break;
    }
    return {kOk, {{"file", qelo::kTftpServerFile}, {"exists", true}, {"text", text}}, text, "", ""};
}

}  // namespace qeloctl
