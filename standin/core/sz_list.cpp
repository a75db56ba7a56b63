// String lists: a header block and the item pointer array in one allocation,
// and the item texts in an arena of chunks owned through the list's private
// pointer.  A new list is one allocation: its first block also holds a small
// chunk, so a list that stays small (a rule split into its fields) costs one
// malloc and one free.  A push is amortised O(1) with no allocation of its
// own in the common case; removals move pointers only.  Texts never move
// once stored, so an item stays valid while the list grows.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <string_view>

#include "core_support.h"
#include "qelocore.h"
#include "sz_list_internal.h"

static_assert(offsetof(TORVSzList, nAlloc) == 0);
static_assert(offsetof(TORVSzList, nItem) == 4);
static_assert(offsetof(TORVSzList, iPrivate) == 8);
static_assert(offsetof(TORVSzList, iSplitHint) == 12);
static_assert(offsetof(TORVSzList, pPrivate) == 16);
static_assert(offsetof(TORVSzList, pszItem) == 24);

namespace {

constexpr char kUnit[] = "sz_list";

constexpr int32_t kFirstSlots = 16;
constexpr size_t kSmallestChunk = 256;
constexpr size_t kLargestChunk = size_t{1} << 20;
constexpr size_t kDefaultChunk = 4096;

using qelo::core::set_error;

// A block of item texts.  The list's private pointer holds the chunk that is
// being filled; older chunks hang behind it through `older`.  `block` is
// what free() takes to release the chunk: the chunk itself, or, for the
// chunk embedded in a list's first block, that block.
struct Chunk {
    Chunk *older;
    void *block;
    size_t capacity;
    size_t used;
    char *bytes() { return reinterpret_cast<char *>(this + 1); }
};

Chunk *current_chunk(TORVSzList *list) { return static_cast<Chunk *>(list->pPrivate); }

size_t list_bytes(size_t slots) { return offsetof(TORVSzList, pszItem) + slots * sizeof(char *); }

// The first block: the header, kFirstSlots slots and the embedded chunk with
// its texts, kept within 1 KiB so that the allocator serves it from its
// caches of small blocks.
constexpr size_t kFirstBlockBytes = 1024;
constexpr size_t kEmbeddedChunkOffset = offsetof(TORVSzList, pszItem) + kFirstSlots * sizeof(char *);
constexpr size_t kLargestEmbedded = kFirstBlockBytes - kEmbeddedChunkOffset - sizeof(Chunk);
constexpr size_t kSmallestEmbedded = 64;
static_assert(kEmbeddedChunkOffset % alignof(Chunk) == 0);

// Only the first block has exactly kFirstSlots slots: every growth adds some.
bool is_first_block(const TORVSzList *list) { return list->nAlloc == kFirstSlots; }

// The chunk embedded in a first block, right behind its slots.
Chunk *embedded_chunk(TORVSzList *first_block) {
    return reinterpret_cast<Chunk *>(reinterpret_cast<char *>(first_block) + kEmbeddedChunkOffset);
}

size_t clamp_hint(int hint, size_t smallest, size_t largest, size_t fallback) {
    if (hint <= 0)
        return fallback;
    size_t size = static_cast<size_t>(hint);
    return size < smallest ? smallest : size > largest ? largest : size;
}

// The list's iPrivate field keeps the size of the next standard chunk; the
// size hint given at allocation sets the first one, and the room of the
// embedded chunk.
size_t first_chunk_size(int hint) { return clamp_hint(hint, kSmallestChunk, kLargestChunk, kDefaultChunk); }
size_t embedded_size(int hint) { return clamp_hint(hint, kSmallestEmbedded, kLargestEmbedded, kLargestEmbedded); }

// First blocks of the full size, the size of every list made with the usual
// hint, given back by a thread and kept for its next list: a rule parse
// makes and releases one such list, and a reused block spares the allocator
// a round trip for each.  At most kSpareBlocks are kept per thread, more
// than any one operation holds at a time, so memory stays bounded and an
// operation leaves the spares as it found them.  They stay reachable through the thread's storage;
// a thread that ends releases them through the key's destructor, and the
// main thread's stay in place until the process ends.
constexpr size_t kFullFirstBlock = kEmbeddedChunkOffset + sizeof(Chunk) + kLargestEmbedded;
constexpr int kSpareBlocks = 8;

struct SpareBlocks {
    void *block[kSpareBlocks];
    int count;
    bool registered;  // the thread's end releases them
};

// Initial-exec: the core library is loaded with the program, and a spare
// block is then one load away instead of a call for the thread's storage.
__attribute__((tls_model("initial-exec"))) thread_local SpareBlocks spare_blocks;

pthread_key_t spare_key;
bool spare_key_made = false;
pthread_once_t spare_key_once = PTHREAD_ONCE_INIT;

void release_spares(void *spares) {
    auto *held = static_cast<SpareBlocks *>(spares);
    while (held->count > 0)
        free(held->block[--held->count]);
}

void make_spare_key() { spare_key_made = pthread_key_create(&spare_key, release_spares) == 0; }

// Whether the calling thread's spares are released when it ends; without
// that, blocks are not kept.
bool spares_registered(SpareBlocks &spares) {
    if (spares.registered)
        return true;
    pthread_once(&spare_key_once, make_spare_key);
    spares.registered = spare_key_made && pthread_setspecific(spare_key, &spares) == 0;
    return spares.registered;
}

void *take_first_block(size_t bytes) {
    SpareBlocks &spares = spare_blocks;
    if (bytes == kFullFirstBlock && spares.count > 0)
        return spares.block[--spares.count];
    return malloc(bytes);
}

// `block` is a first block whose embedded chunk has `embedded` bytes.
void give_back_first_block(void *block, size_t embedded) {
    SpareBlocks &spares = spare_blocks;
    if (embedded == kLargestEmbedded && spares.count < kSpareBlocks && spares_registered(spares)) {
        spares.block[spares.count++] = block;
        return;
    }
    free(block);
}

TORVSzList *new_list(int hint) {
    size_t embedded = embedded_size(hint);
    auto *list = static_cast<TORVSzList *>(take_first_block(kEmbeddedChunkOffset + sizeof(Chunk) + embedded));
    if (list == nullptr)
        return nullptr;
    list->nAlloc = kFirstSlots;
    list->nItem = 0;
    list->iPrivate = static_cast<int32_t>(first_chunk_size(hint));
    list->iSplitHint = 0;
    Chunk *chunk = embedded_chunk(list);
    *chunk = {nullptr, list, embedded, 0};
    list->pPrivate = chunk;
    return list;
}

// The first block is not moved by a growth, since its embedded chunk may
// hold texts: the grown list is a new block, and the first one lives on
// through its chunk until the texts are released.
bool grow_slots(TORVSzList **handle, size_t needed) {
    TORVSzList *list = *handle;
    if (needed > INT32_MAX)
        return false;
    size_t doubled = static_cast<size_t>(list->nAlloc) * 2;
    size_t slots = doubled > needed ? (doubled > INT32_MAX ? INT32_MAX : doubled) : needed;
    TORVSzList *grown = nullptr;
    if (is_first_block(list)) {
        grown = static_cast<TORVSzList *>(malloc(list_bytes(slots)));
        if (grown != nullptr)
            memcpy(grown, list, list_bytes(static_cast<size_t>(list->nItem)));
    } else {
        grown = static_cast<TORVSzList *>(realloc(list, list_bytes(slots)));
    }
    if (grown == nullptr)
        return false;
    grown->nAlloc = static_cast<int32_t>(slots);
    *handle = grown;
    return true;
}

// Room for `extra` more items: a test while the slots last, a growth when
// they run out.
inline bool reserve_slots(TORVSzList **handle, size_t extra) {
    const TORVSzList *list = *handle;
    if (static_cast<size_t>(list->nItem) + extra <= static_cast<size_t>(list->nAlloc))
        return true;
    return grow_slots(handle, static_cast<size_t>(list->nItem) + extra);
}

Chunk *new_chunk(size_t capacity) {
    if (capacity > SIZE_MAX - sizeof(Chunk))
        return nullptr;
    auto *chunk = static_cast<Chunk *>(malloc(sizeof(Chunk) + capacity));
    if (chunk == nullptr)
        return nullptr;
    *chunk = {nullptr, chunk, capacity, 0};
    return chunk;
}

// `bytes` bytes of the arena that no other item uses.  A block larger than
// a standard chunk gets a chunk of its own, placed behind the current one so
// that the current chunk's free room is not lost.
char *arena_take(TORVSzList *list, size_t bytes) {
    Chunk *current = current_chunk(list);
    if (current->capacity - current->used >= bytes) {
        char *block = current->bytes() + current->used;
        current->used += bytes;
        return block;
    }
    size_t standard = static_cast<size_t>(list->iPrivate);
    if (bytes > standard) {
        Chunk *own = new_chunk(bytes);
        if (own == nullptr)
            return nullptr;
        own->used = bytes;
        own->older = current->older;
        current->older = own;
        return own->bytes();
    }
    Chunk *fresh = new_chunk(standard);
    if (fresh == nullptr)
        return nullptr;
    fresh->older = current;
    fresh->used = bytes;
    list->pPrivate = fresh;
    if (standard < kLargestChunk)
        list->iPrivate = static_cast<int32_t>(standard * 2);
    return fresh->bytes();
}

// Releases a chunk's block: a chunk embedded in a first block releases
// that first block.
void free_chunk(Chunk *chunk) {
    if (chunk->block == chunk)
        free(chunk);
    else
        give_back_first_block(chunk->block, chunk->capacity);
}

// Releases `chunk` and every chunk behind it but the one embedded in `list`
// itself, which goes with the list.
void free_chunks(Chunk *chunk, const TORVSzList *list) {
    while (chunk != nullptr) {
        Chunk *older = chunk->older;
        if (chunk->block != list)
            free_chunk(chunk);
        chunk = older;
    }
}

// Once a list holds no items its texts are dead, so a list used as a queue
// does not grow.  A list still in its first block goes back to its embedded
// chunk; a grown one keeps the current chunk for reuse.
void recycle_arena_if_empty(TORVSzList *list) {
    if (list->nItem != 0)
        return;
    Chunk *current = current_chunk(list);
    Chunk *kept = is_first_block(list) ? embedded_chunk(list) : current;
    free_chunks(current == kept ? kept->older : current, list);
    kept->older = nullptr;
    kept->used = 0;
    list->pPrivate = kept;
}

// Moves the items behind the first one of `list` down by one slot.  A list
// of a few items, as a split rule is, moves them slot by slot, each item
// carried over from the slot read before: no call of memmove, and no wide
// load across the slots that the split has just written one by one.  The
// slot read past the last item is the list's own (every list has at least
// kFirstSlots), and what it holds is not used.
void move_items_down(TORVSzList *list) {
    constexpr int32_t kFewItems = 8;
    static_assert(kFewItems + 2 <= kFirstSlots);
    const int32_t count = list->nItem;
    char **items = list->pszItem;
    if (count > kFewItems) {
        memmove(&items[0], &items[1], static_cast<size_t>(count) * sizeof(char *));
        return;
    }
    char *item = items[1];
    for (int32_t index = 0; index < count; ++index) {
        char *following = items[index + 2];
        items[index] = item;
        item = following;
    }
}

int append_copy(TORVSzList **handle, const char *text, size_t length) {
    char *block = qelo::core::sz_list_prepare(handle, 1, length + 1);
    if (block == nullptr) {
        set_error(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
        return -1;
    }
    memcpy(block, text, length);
    block[length] = '\0';
    TORVSzList *list = *handle;
    list->pszItem[list->nItem++] = block;
    return list->nItem;
}

// The removal set of TORVCSzListSub: open addressing over the texts of the
// second list, so each look-up costs the length of the text looked up.
// Texts are hashed in batches and the slots of a batch fetched ahead of its
// first probe: on a table larger than the processor's cache the misses then
// overlap instead of queueing, so that the cost per item stays the same
// from small lists to a million items.
class TextSet {
public:
    TextSet() = default;
    TextSet(const TextSet &) = delete;
    TextSet &operator=(const TextSet &) = delete;
    ~TextSet() { free(slots_); }

    bool init(size_t count) {
        size_t capacity = 16;
        while (capacity < count * 2)
            capacity *= 2;
        slots_ = static_cast<Slot *>(calloc(capacity, sizeof(Slot)));
        mask_ = capacity - 1;
        return slots_ != nullptr;
    }

    void insert_all(char *const *texts, int32_t count) {
        for_each_hashed(texts, count, [this, texts](int32_t index, size_t hash) {
            Slot *slot = find_slot(texts[index], hash);
            if (slot->text == nullptr)
                *slot = {hash, texts[index]};
        });
    }

    // Calls `each(index, contained)` for every text, in order.
    template <class Each>
    void look_up_all(char *const *texts, int32_t count, Each &&each) const {
        for_each_hashed(texts, count, [&](int32_t index, size_t hash) {
            each(index, find_slot(texts[index], hash)->text != nullptr);
        });
    }

private:
    struct Slot {
        size_t hash;
        const char *text;
    };

    static constexpr int32_t kBatch = 16;

    static size_t hash_of(const char *text) noexcept { return std::hash<std::string_view>{}(text); }

    // Calls `each(index, hash)` for every text, in order, a batch at a time.
    template <class Each>
    void for_each_hashed(char *const *texts, int32_t count, Each &&each) const {
        size_t hashes[kBatch];
        for (int32_t first = 0; first < count; first += kBatch) {
            const int32_t batch = count - first < kBatch ? count - first : kBatch;
            for (int32_t offset = 0; offset < batch; ++offset) {
                hashes[offset] = hash_of(texts[first + offset]);
                __builtin_prefetch(&slots_[hashes[offset] & mask_]);
            }
            for (int32_t offset = 0; offset < batch; ++offset)
                each(first + offset, hashes[offset]);
        }
    }

    Slot *find_slot(const char *text, size_t hash) const {
        for (size_t index = hash & mask_;; index = (index + 1) & mask_) {
            Slot *slot = &slots_[index];
            if (slot->text == nullptr || (slot->hash == hash && strcmp(slot->text, text) == 0))
                return slot;
        }
    }

    Slot *slots_ = nullptr;
    size_t mask_ = 0;
};

// The separator set of a split.  A set of one character, the common case,
// is searched eight bytes at a time; a larger one through a table of all
// bytes.
class Separators {
public:
    explicit Separators(const char *separators) {
        if (separators[0] != '\0' && separators[1] == '\0') {
            single_ = separators[0];
            return;
        }
        memset(table_, 0, sizeof table_);
        for (const char *separator = separators; *separator != '\0'; ++separator)
            table_[static_cast<unsigned char>(*separator)] = true;
    }

    // Copies the `length` bytes of `text` and the NUL behind them to `copy`,
    // calling `each(at)` for every separator of the copy, in order, until it
    // returns false; false then.  `each` may overwrite the separator.  The
    // separators are looked for in `text` as it is read, eight bytes at a
    // time, so the copy is never read back: a load across bytes that were
    // just stored in pieces would wait for those stores.
    template <class Each>
    bool copy_splitting(const char *text, char *copy, size_t length, Each &&each) const {
        const char *const end = text + length;
        if (single_ == '\0') {
            for (; text != end; ++text, ++copy) {
                *copy = *text;
                if (table_[static_cast<unsigned char>(*text)] && !each(copy))
                    return false;
            }
            *copy = '\0';
            return true;
        }
        const uint64_t pattern = kOnes * static_cast<unsigned char>(single_);
        for (; end - text >= 8; text += 8, copy += 8) {
            uint64_t word;
            memcpy(&word, text, sizeof word);
            memcpy(copy, &word, sizeof word);
            for (uint64_t hits = zero_bytes(word ^ pattern); hits != 0; hits &= hits - 1) {
                if (!each(copy + (__builtin_ctzll(hits) >> 3)))
                    return false;
            }
        }
        for (; text != end; ++text, ++copy) {
            *copy = *text;
            if (*text == single_ && !each(copy))
                return false;
        }
        *copy = '\0';
        return true;
    }

private:
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte of a word is its lowest");
    static constexpr uint64_t kOnes = 0x0101010101010101;
    static constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7f;

    // The top bit of exactly each zero byte of `word`, with no carry from
    // one byte into the next.
    static uint64_t zero_bytes(uint64_t word) { return ~(((word & kLow7) + kLow7) | word | kLow7); }

    char single_ = '\0';
    bool table_[UCHAR_MAX + 1];  // filled only for a set of other than one character
};

// What qelo::core::sz_list_prepare does, inline for the split, which
// prepares room for every rule it is given.
inline char *prepare(TORVSzList **handle, size_t items, size_t bytes) {
    if (*handle == nullptr) {
        *handle = new_list(0);
        if (*handle == nullptr)
            return nullptr;
    }
    if (!reserve_slots(handle, items))
        return nullptr;
    return arena_take(*handle, bytes == 0 ? 1 : bytes);
}

}  // namespace

namespace qelo::core {

char *sz_list_prepare(TORVSzList **handle, size_t items, size_t bytes) noexcept {
    return prepare(handle, items, bytes);
}

}  // namespace qelo::core

extern "C" TORVSzList *TORVCSzListAlloc(int cbSize) {
    TORVSzList *list = new_list(cbSize);
    if (list == nullptr)
        set_error(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
    return list;
}

extern "C" void TORVCSzListFree(TORVSzList *pList) {
    if (pList == nullptr)
        return;
    free_chunks(current_chunk(pList), pList);
    if (is_first_block(pList))
        give_back_first_block(pList, embedded_chunk(pList)->capacity);
    else
        free(pList);
}

extern "C" char *TORVCSzListGet(TORVSzList *pList, int iIndex) {
    if (pList == nullptr || iIndex < 0 || iIndex >= pList->nItem)
        return nullptr;
    return pList->pszItem[iIndex];
}

// A null handle is taken as an empty list: the push creates it.
extern "C" int TORVCSzListPush(TORVSzList **ppList, const char *szText) {
    if (ppList == nullptr || szText == nullptr) {
        set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return -1;
    }
    return append_copy(ppList, szText, strlen(szText));
}

extern "C" int TORVCSzListFind(TORVSzList *pList, const char *szText) {
    if (pList == nullptr || szText == nullptr) {
        set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return -1;
    }
    for (int32_t index = 0; index < pList->nItem; ++index) {
        if (strcmp(pList->pszItem[index], szText) == 0)
            return index;
    }
    return -1;
}

extern "C" int TORVCSzListRemoveAll(TORVSzList *pList) {
    if (pList == nullptr) {
        set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return -1;
    }
    pList->nItem = 0;
    recycle_arena_if_empty(pList);
    return 0;
}

extern "C" int TORVCSzListShift(TORVSzList *pList) {
    if (pList == nullptr) {
        set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return -1;
    }
    if (pList->nItem == 0)
        return -1;
    --pList->nItem;
    move_items_down(pList);
    recycle_arena_if_empty(pList);
    return 0;
}

extern "C" int TORVCSzListSub(TORVSzList *pList, TORVSzList *pRemove, int /*iFlags*/) {
    if (pList == nullptr || pRemove == nullptr) {
        set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return 0;
    }
    if (pList->nItem == 0 || pRemove->nItem == 0)
        return 1;
    TextSet removal;
    if (!removal.init(static_cast<size_t>(pRemove->nItem))) {
        set_error(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
        return 0;
    }
    removal.insert_all(pRemove->pszItem, pRemove->nItem);
    // Kept items move down in place; an item is looked up before any item
    // at or above its index is overwritten.
    int32_t kept = 0;
    removal.look_up_all(pList->pszItem, pList->nItem, [pList, &kept](int32_t index, bool goes) {
        if (!goes)
            pList->pszItem[kept++] = pList->pszItem[index];
    });
    pList->nItem = kept;
    recycle_arena_if_empty(pList);
    return 1;
}

// Returns the list's new count, like a push.  One pass over the text: the
// copy of the whole text, with each separator turned into a NUL, holds every
// field, and each field's slot is taken as its separator is found.  A slot
// that cannot be had takes back the fields of this split, so a failed split
// appends nothing.
extern "C" int TORVCStrSep(const char *szText, const char *szSeparators, TORVSzList **ppList) {
    if (szText == nullptr || szSeparators == nullptr || ppList == nullptr) {
        set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return -1;
    }
    const Separators separators(szSeparators);
    size_t length = strlen(szText);
    char *block = prepare(ppList, 1, length + 1);
    if (block == nullptr) {
        set_error(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
        return -1;
    }
    const int32_t count_before = (*ppList)->nItem;
    (*ppList)->pszItem[(*ppList)->nItem++] = block;
    const bool split = separators.copy_splitting(szText, block, length, [ppList](char *at) {
        *at = '\0';
        if (!reserve_slots(ppList, 1))
            return false;
        TORVSzList *list = *ppList;
        list->pszItem[list->nItem++] = at + 1;
        return true;
    });
    if (!split) {
        (*ppList)->nItem = count_before;
        set_error(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
        return -1;
    }
    return (*ppList)->nItem;
}

extern "C" int TORVCStrJoin(char **ppszItems, int nItem, const char *szSeparator, char **ppszOut, int *pcbOut) {
    if ((ppszItems == nullptr && nItem > 0) || nItem < 0 || szSeparator == nullptr || ppszOut == nullptr ||
        pcbOut == nullptr) {
        set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return -1;
    }
    // The lengths of the first items, measured for the size, serve the copy
    // too: a rule's target is one item or a few.
    constexpr int kMeasuredItems = 16;
    size_t lengths[kMeasuredItems];
    const size_t separator_length = strlen(szSeparator);
    size_t total = 1;
    for (int index = 0; index < nItem; ++index) {
        if (ppszItems[index] == nullptr) {
            set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
            return -1;
        }
        const size_t length = strlen(ppszItems[index]);
        if (index < kMeasuredItems)
            lengths[index] = length;
        total += length + (index > 0 ? separator_length : 0);
    }
    // The size is handed back as an int: a longer text cannot be described.
    char *joined = total <= INT_MAX ? static_cast<char *>(malloc(total)) : nullptr;
    if (joined == nullptr) {
        set_error(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
        return -1;
    }
    char *end = joined;
    for (int index = 0; index < nItem; ++index) {
        if (index > 0) {
            memcpy(end, szSeparator, separator_length);
            end += separator_length;
        }
        const size_t length = index < kMeasuredItems ? lengths[index] : strlen(ppszItems[index]);
        memcpy(end, ppszItems[index], length);
        end += length;
    }
    *end = '\0';
    *ppszOut = joined;
    *pcbOut = static_cast<int>(total);
    return 0;
}
