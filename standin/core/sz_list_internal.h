// The core library's own road into a string list: room for many items at
// once, filled straight from a buffer without a copy per item.
#pragma once

#include <cstddef>

#include "qelocore.h"

namespace qelo::core {

// Makes room in `*handle` (a new list when it is null) for `items` more
// items whose texts take `bytes` bytes in all, their NULs included, and
// returns the block to write those texts into.  The caller stores each text
// in the block and appends it with `list->pszItem[list->nItem++] = text`.
// The block stays where it is while the list grows later.  Null when out
// of memory (the list is unchanged, nothing recorded).
char *sz_list_prepare(TORVSzList **handle, size_t items, size_t bytes) noexcept;

}  // namespace qelo::core
