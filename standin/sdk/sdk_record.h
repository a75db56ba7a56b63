// Records of the account directory library: each one is a single malloc
// block holding the struct followed by its texts, so a look-up costs one
// allocation and the *Free functions are one free().
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string_view>

#include "accounts.h"
#include "qelocore.h"

namespace qelo::sdk {

// Allocates a value-initialised `Record` with copies of `texts` behind it;
// `copies[i]` receives the copy of `texts[i]`.  Null when out of memory.
template <class Record, std::size_t N>
Record *make_record(const std::array<std::string_view, N> &texts, std::array<char *, N> &copies) noexcept {
    std::size_t total = sizeof(Record);
    for (std::string_view text : texts)
        total += text.size() + 1;
    void *block = std::malloc(total);
    if (block == nullptr)
        return nullptr;
    Record *record = new (block) Record{};
    char *cursor = static_cast<char *>(block) + sizeof(Record);
    for (std::size_t i = 0; i < N; ++i) {
        texts[i].copy(cursor, texts[i].size());  // an empty text may have no data pointer
        cursor[texts[i].size()] = '\0';
        copies[i] = cursor;
        cursor += texts[i].size() + 1;
    }
    return record;
}

// Puts `fresh` (null after a failed look-up) in the caller's handle and
// releases the record it held, so the handle never keeps a record that
// does not answer the last question.
template <class Record>
void replace_record(Record **handle, Record *fresh) {
    std::free(*handle);
    *handle = fresh;
}

// Records `code` for the calling thread and gives the failure result.
inline int fail(int code, const char *unit, int line) {
    TORVCErrSetEx(code, unit, line);
    return -1;
}

// A look-up by name without a name: the handle is left null.
template <class Record>
int reject_missing_name(const char *unit, Record **handle) {
    if (handle != nullptr)
        replace_record<Record>(handle, nullptr);
    return fail(TORV_ERR_INVALID_ARG, unit, __LINE__);
}

// The body of every account look-up: the index hands the entry that
// `query` names to `build(entry)`, which makes the record (null when out of
// memory).  Not found gives `missing_code`, an unreadable account file
// TORV_ERR_OPEN; on any failure the handle is left null.
template <class Record, class Build>
int look_up(const char *unit, int missing_code, Record **handle, const AccountQuery &query, Build &&build) noexcept {
    if (handle == nullptr)
        return fail(TORV_ERR_INVALID_ARG, unit, __LINE__);
    Record *record = nullptr;
    auto keep = [&](const AccountEntry &entry) noexcept {
        record = build(entry);
        return record != nullptr;
    };
    Lookup result = qelo_internal_account_find(&query, visitor_for(keep));
    replace_record(handle, record);
    switch (result) {
    case Lookup::found:
        return 0;
    case Lookup::missing:
        return fail(missing_code, unit, __LINE__);
    case Lookup::unreadable:
        return fail(TORV_ERR_OPEN, unit, __LINE__);
    case Lookup::no_memory:
        break;
    }
    return fail(TORV_ERR_NO_MEMORY, unit, __LINE__);
}

}  // namespace qelo::sdk
