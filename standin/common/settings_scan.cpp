#include "settings_scan.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "file_buffer.h"
#include "root_path.h"

namespace qelo {

namespace scan_detail {

ssize_t read_block(int fd, char *buffer, std::size_t size) noexcept {
    for (;;) {
        ssize_t count = read(fd, buffer, size);
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

}  // namespace scan_detail

namespace {

bool is_blank(char c) { return kBlanks.find(c) != std::string_view::npos; }

}  // namespace

void PrefixMatch::restart() noexcept {
    part_ = 0;
    matched_ = 0;
    failed_ = false;
}

std::string_view PrefixMatch::feed(std::string_view piece) noexcept {
    while (!failed_ && part_ < parts_.size()) {
        std::string_view wanted = parts_[part_].substr(matched_);
        std::size_t length = std::min(wanted.size(), piece.size());
        if (piece.substr(0, length) != wanted.substr(0, length)) {
            failed_ = true;
            break;
        }
        matched_ += length;
        piece.remove_prefix(length);
        if (matched_ < parts_[part_].size())
            break;  // the piece ended inside this part
        ++part_;
        matched_ = 0;
    }
    return matched() ? piece : std::string_view();
}

std::string_view SectionKeyLine::feed(std::string_view piece) noexcept {
    if (first_ && !piece.empty()) {
        first_ = false;
        if (piece.front() == '#')
            state_ = State::failed;
    }
    std::size_t at = 0;
    while (at < piece.size() && state_ != State::value && state_ != State::failed) {
        char c = piece[at];
        switch (state_) {
        case State::leading:
            if (is_blank(c))
                ++at;
            else
                state_ = State::key;
            break;
        case State::key:
            if (matched_ == key_.size())
                state_ = State::trailing;
            else if (c == '=' || c != key_[matched_])
                state_ = State::failed;  // the key part ends early, or differs
            else {
                ++matched_;
                ++at;
            }
            break;
        case State::trailing:
            if (c == '=')
                state_ = State::value;
            else if (!is_blank(c))
                state_ = State::failed;
            ++at;
            break;
        case State::value:
        case State::failed:
            break;
        }
    }
    return matched() ? piece.substr(at) : std::string_view();
}

void ValueExtent::add(std::string_view bytes, off_t offset) noexcept {
    if (!started_) {
        std::size_t first = trim_ ? bytes.find_first_not_of(kBlanks) : 0;
        if (bytes.empty() || first == std::string_view::npos)
            return;
        begin_ = offset + static_cast<off_t>(first);
        end_ = begin_;
        started_ = true;
    }
    std::size_t last = trim_ ? bytes.find_last_not_of(kBlanks) : bytes.size() - 1;
    if (last != std::string_view::npos)
        end_ = offset + static_cast<off_t>(last) + 1;
}

SettingsFile::SettingsFile(const char *fixed, const char *unit) noexcept {
    char mapped[PATH_MAX];
    if (!root_path_into(fixed, mapped, sizeof mapped)) {
        code_ = TORV_ERR_OPEN;
        return;
    }
    struct stat status {};
    file_.reset(open_for_reading(mapped, unit, &status, &code_));
    if (file_.get() >= 0)
        code_ = 0;
}

int SettingsFile::copy(const ValueExtent &value, char *buffer, int size) const noexcept {
    std::size_t length = std::min(value.length(), static_cast<std::size_t>(size) - 1);
    for (std::size_t done = 0; done < length;) {
        ssize_t count = pread(file_.get(), buffer + done, length - done, value.begin() + static_cast<off_t>(done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return -1;
        done += static_cast<std::size_t>(count);
    }
    buffer[length] = '\0';
    return static_cast<int>(length) + 1;
}

void ValueCompare::add(std::string_view bytes, off_t /*offset*/) noexcept {
    if (differs_)
        return;
    if (bytes.size() > expected_.size() - length_ || expected_.substr(length_, bytes.size()) != bytes) {
        differs_ = true;
        return;
    }
    length_ += bytes.size();
}

}  // namespace qelo
