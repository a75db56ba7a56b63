#include "server_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "root_path.h"

namespace qeloweb {
namespace {

constexpr char kServerFile[] = "/etc/opentftp.ini";

qeloctl::Outcome cannot_read(int cause) {
    return {qeloctl::kFailed, qeloctl::Json::object(), "",
            std::string("cannot read ") + kServerFile + ": " + std::strerror(cause)};
}

}  // namespace

qeloctl::Outcome tftp_server_file() {
    const std::string path = qelo::root_path(kServerFile);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return {qeloctl::kOk, {{"file", kServerFile}, {"exists", false}, {"text", ""}}, "", ""};
        return cannot_read(errno);
    }
    // Only a regular file is read: a FIFO or a device in its place would
    // block or never end.
    if (!S_ISREG(info.st_mode))
        return cannot_read(EINVAL);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return cannot_read(errno);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return {qeloctl::kOk, {{"file", kServerFile}, {"exists", true}, {"text", text}}, text, ""};
}

}  // namespace qeloweb
