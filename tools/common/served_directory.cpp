#include "served_directory.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>

#include "command_support.h"
#include "qelosdk.h"

namespace qeloctl {
namespace {

std::string without_trailing_slashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Whether `directory` is `base` or lies below it.
bool lies_in(std::string_view directory, std::string_view base)
{
    return directory.starts_with(base) &&
           (directory.size() == base.size() || directory[base.size()] == '/' || base == "/");
}

}  // namespace

bool ShareRoots::read(std::string &error)
{
    std::vector<ShareEntry> shares;
    if (!listed_shares("QELOShareEnum", [](TORVSzList **list) { return QELOShareEnum(list, 0) < 0 ? -1 : 0; }, shares,
                       error))
        return false;
    for (const ShareEntry &share : shares)
        if (!share.path.empty() && share.path.front() == '/')
            paths_.push_back(without_trailing_slashes(share.path));
    return true;
}

bool ShareRoots::served(std::string_view directory, std::string &real, std::string &reason) const
{
    // The deepest share the directory lies in: below it, the users' part.
    std::string_view share;
    for (const std::string &path : paths_)
        if (lies_in(directory, path) && path.size() > share.size())
            share = path;
    // Each path down from the share's, as written (a ".." is looked at
    // after the name before it), never with a '/' at its end, which would
    // have lstat follow a link.  Below a share whose real path is known,
    // directories that are plain names make the real path without a walk of
    // their own; anything else (a "." or "..", a file) is left to realpath.
    // A share whose own path cannot be resolved has nothing below it that
    // could be walked, by lstat or by realpath: the directory stays as
    // written.
    if (!share.empty() && real_share(share) == nullptr) {
        real = directory;
        return true;
    }
    std::string below;  // the plain names below the share, each after a '/'
    bool plain = !share.empty();
    bool missing = false;
    for (std::size_t end = share.size(); !share.empty() && end < directory.size();) {
        const std::size_t start = directory.find_first_not_of('/', end);
        if (start == std::string_view::npos)
            break;
        end = std::min(directory.find('/', start), directory.size());
        const std::string_view name = directory.substr(start, end - start);
        const std::string part(directory.substr(0, end));
        struct stat status {};
        if (lstat(part.c_str(), &status) != 0) {
            missing = true;
            break;  // missing: nothing below it to follow
        }
        if (S_ISLNK(status.st_mode)) {
            reason = part + " is a symbolic link";
            return false;
        }
        plain = plain && name != "." && name != ".." && S_ISDIR(status.st_mode);
        below.append("/").append(name);
    }
    // realpath would stop where lstat did: the directory stays as written.
    if (missing) {
        real = directory;
        return true;
    }
    if (plain) {
        if (const std::string *base = real_share(share)) {
            real = *base == "/" && !below.empty() ? below : *base + below;
            return true;
        }
    }
    real = real_path(directory);
    return true;
}

const std::string *ShareRoots::real_share(std::string_view share) const
{
    auto known = real_shares_.find(share);
    if (known == real_shares_.end()) {
        const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(std::string(share).c_str(), nullptr),
                                                                   &std::free);
        if (!resolved && errno == ENOMEM)
            throw std::bad_alloc();
        known = real_shares_.emplace(share, resolved ? std::optional<std::string>(resolved.get()) : std::nullopt).first;
    }
    return known->second ? &*known->second : nullptr;
}

std::string ShareRoots::real_path(std::string_view directory)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(std::string(directory).c_str(), nullptr),
                                                               &std::free);
    // A directory that does not resolve (missing) is written as it is; one
    // that could not be resolved for want of memory is no answer.
    if (!resolved && errno == ENOMEM)
        throw std::bad_alloc();
    return resolved ? resolved.get() : std::string(directory);
}

Confinement as_served(const ShareRoots &shares, Confinement where)
{
    if (where.kind != Confinement::kRuleDirectory && where.kind != Confinement::kHomeDirectory)
        return where;
    std::string real;
    std::string reason;
    if (!shares.served(where.directory, real, reason))
        return {Confinement::kRefused, {}, "its directory is not safe to confine to: " + reason};
    where.directory = std::move(real);
    return where;
}

}  // namespace qeloctl
