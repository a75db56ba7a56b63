// Interposers: every platform function and the C library calls that tests
// make fail.  Each records the call with its subject, fails it when an armed
// fault says so, and otherwise hands it to the real function.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "faults_internal.h"
#include "qelocore.h"
#include "qelosdk.h"

namespace {

using qelo::test::intercept_with;

// Defines functions under the names of platform and C library functions, so that calls to them
// arrive here first. Each wrapper builds a subject for the call, such as a path, key or name, and
// passes it to intercept_with(); if a fault is due it acts on the hit, otherwise it calls the real
// function, which real_symbol() looks up once and a static keeps. Allocation differs: it asks
// allocation_fails(), reports blocks to the live-block count and reaches the C library through its
// __libc_ entry points.
std::string text_of(const char *text) { return text != nullptr ? text : "(null)"; }

// Finds the name behind a descriptor by reading its link in /proc, so faults on descriptors and
// streams can be chosen by path. The result is empty when the descriptor is not open. For a file
// already unlinked Linux adds " (deleted)" to the name, which an exact match has to allow for.
std::string fd_path(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink does not terminate the text, so the string is built from the returned length. A
    // longer target is cut to 4095 bytes.
    ssize_t length = readlink(link, target, sizeof target - 1);
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

// Both hold the value from the latest call on whatever thread; -1 means that nothing has been
// noted yet.
std::atomic<int> g_split_hint{-1};
std::atomic<int> g_value_size{-1};

// Compares the stream objects, not their descriptors. A null stream is not a standard one, so it
// goes on to stream_path(), which gives it an empty subject.
bool is_standard_stream(FILE *stream) { return stream == stdin || stream == stdout || stream == stderr; }

std::string stream_path(FILE *stream) { return stream != nullptr ? fd_path(fileno(stream)) : std::string(); }

}  // namespace

// Also covers a call that a fault made fail, since the value is stored before the fault check.
int qelo::test::last_split_hint() { return g_split_hint; }
int qelo::test::last_value_buffer_size() { return g_value_size; }

// A pass-through interposer with a fault check in front.
#define QELO_INTERPOSE(ret, name, params, args, subject, on_fault)                                 \
    extern "C" ret name params {                                                                   \
        if (auto hit = intercept_with(#name, [&] { return std::string(subject); })) {            \
            (void)hit;                                                                             \
            on_fault;                                                                              \
        }                                                                                          \
        static auto real_fn = reinterpret_cast<decltype(&name)>(qelo::test::real_symbol(#name)); \
        return real_fn args;                                                                       \
    }

// These expand inside the wrappers and rely on their local variable hit. The result is held as a
// long and narrowed here to the function's own type.
#define FAIL_INT return static_cast<int>(hit->result)
// The number becomes the pointer itself. A fault on a function that returns a pointer therefore
// needs returning(0) to yield null; the default of -1 yields a pointer that is not null.
#define FAIL_PTR(type) return reinterpret_cast<type>(hit->result)
// For functions without a result. A due fault is used up and its error settings or exception take
// effect, but otherwise the real function still runs, so a list or user passed to a free function
// is released all the same.
#define NEVER_FAILS (void)0

// ---------------------------------------------------------------- qelocore

QELO_INTERPOSE(TORVSzList *, TORVCSzListAlloc, (int cb), (cb), "", FAIL_PTR(TORVSzList *))
QELO_INTERPOSE(void, TORVCSzListFree, (TORVSzList * list), (list), "", NEVER_FAILS)
QELO_INTERPOSE(char *, TORVCSzListGet, (TORVSzList * list, int index), (list, index), std::to_string(index),
               FAIL_PTR(char *))
QELO_INTERPOSE(int, TORVCSzListPush, (TORVSzList * *list, const char *text), (list, text), text_of(text), FAIL_INT)
QELO_INTERPOSE(int, TORVCSzListFind, (TORVSzList * list, const char *text), (list, text), text_of(text), FAIL_INT)
QELO_INTERPOSE(int, TORVCSzListRemoveAll, (TORVSzList * list), (list), "", FAIL_INT)
QELO_INTERPOSE(int, TORVCSzListShift, (TORVSzList * list), (list), "", FAIL_INT)
QELO_INTERPOSE(int, TORVCSzListSub, (TORVSzList * list, TORVSzList *remove, int flags), (list, remove, flags), std::to_string(flags),
               FAIL_INT)
// The split hint and the buffer size are kept for the tests of what the
// library offers the platform.
extern "C" int TORVCStrSep(const char *text, const char *seps, TORVSzList **list) {
    // Read before the real call, which receives the address of the list pointer and could change
    // what it points to. Without a list the hint is noted as -1.
    g_split_hint = list != nullptr && *list != nullptr ? (*list)->iSplitHint : -1;
    // The subject is the whole text to be split, so when() picks out one particular input.
    if (auto hit = intercept_with("TORVCStrSep", [&] { return text_of(text); }))
        return static_cast<int>(hit->result);
    static auto real_fn = reinterpret_cast<decltype(&TORVCStrSep)>(qelo::test::real_symbol("TORVCStrSep"));
    return real_fn(text, seps, list);
}
QELO_INTERPOSE(int, TORVCStrJoin, (char **items, int n, const char *sep, char **out, int *cb),
               (items, n, sep, out, cb), text_of(sep), FAIL_INT)
extern "C" int TORVCFileGetKeyValue(const char *path, const char *key, char *value, int cb, int flags) {
    g_value_size = cb;
    // The subject is the key and not the path: a fault set with when() hits that key in whichever
    // file it is read from.
    if (auto hit = intercept_with("TORVCFileGetKeyValue", [&] { return text_of(key); }))
        return static_cast<int>(hit->result);
    static auto real_fn =
        reinterpret_cast<decltype(&TORVCFileGetKeyValue)>(qelo::test::real_symbol("TORVCFileGetKeyValue"));
    return real_fn(path, key, value, cb, flags);
}
QELO_INTERPOSE(int, TORVCFileCheckKeyValue, (const char *path, const char *key, const char *value, int flags),
               (path, key, value, flags), text_of(key), FAIL_INT)
QELO_INTERPOSE(int, TORVCINFOSetKeyValue, (const char *key, const char *value), (key, value), text_of(key),
               FAIL_INT)
QELO_INTERPOSE(int, TORVCFileGetSectionValue,
               (const char *path, const char *section, const char *key, char *value, int cb),
               (path, section, key, value, cb), text_of(section) + "/" + text_of(key), FAIL_INT)
QELO_INTERPOSE(int, TORVCFileLock, (int word, int timeout), (word, timeout), std::to_string(word), FAIL_INT)
QELO_INTERPOSE(int, TORVCFileUnlock, (int word), (word), std::to_string(word), FAIL_INT)
QELO_INTERPOSE(int, TORVCFileExist, (const char *path), (path), text_of(path), FAIL_INT)
QELO_INTERPOSE(int, TORVCFileReadLines, (const char *path, TORVSzList **list), (path, list), text_of(path),
               FAIL_INT)
QELO_INTERPOSE(void, TORVCErrSetEx, (int code, const char *file, int line), (code, file, line),
               std::to_string(code), NEVER_FAILS)
QELO_INTERPOSE(int, TORVServiceIsEnabled, (const char *name), (name), text_of(name), FAIL_INT)
QELO_INTERPOSE(int, TORVServicecfgRunKeySet, (const char *name, int key), (name, key), text_of(name), FAIL_INT)
QELO_INTERPOSE(int, TORVServiceStart, (const char *name, int flags), (name, flags), text_of(name), FAIL_INT)
QELO_INTERPOSE(int, TORVServiceStop, (const char *name, int flags), (name, flags), text_of(name), FAIL_INT)
QELO_INTERPOSE(int, TORVServiceRestart, (const char *name), (name), text_of(name), FAIL_INT)
QELO_INTERPOSE(int, TORVServiceIsRunning, (const char *name), (name), text_of(name), FAIL_INT)
QELO_INTERPOSE(int, TORVCExec, (const char *program, const char *a1, const char *a2, const char *a3, const char *a4),
               (program, a1, a2, a3, a4), text_of(program), FAIL_INT)
QELO_INTERPOSE(int, TORVCIsProcAlive, (const char *name), (name), text_of(name), FAIL_INT)
QELO_INTERPOSE(int, TORVCMaxConnectionGet, (void), (), "", FAIL_INT)
QELO_INTERPOSE(TORVSzList *, TORVGroupInfoListGet, (const char *user, int flags), (user, flags), text_of(user),
               FAIL_PTR(TORVSzList *))

// ---------------------------------------------------------------- qelosdk

QELO_INTERPOSE(int, QELOUserGet, (const char *name, QELOUser **user), (name, user), text_of(name), FAIL_INT)
QELO_INTERPOSE(int, QELOUserGetByUID, (uint32_t uid, QELOUser **user), (uid, user), std::to_string(uid), FAIL_INT)
QELO_INTERPOSE(void, QELOUserFree, (QELOUser * user), (user), "", NEVER_FAILS)
QELO_INTERPOSE(int, QELOGroupGet, (const char *name, QELOGroup **group), (name, group), text_of(name), FAIL_INT)
QELO_INTERPOSE(int, QELOGroupGetByGID, (uint32_t gid, QELOGroup **group), (gid, group), std::to_string(gid),
               FAIL_INT)
QELO_INTERPOSE(void, QELOGroupFree, (QELOGroup * group), (group), "", NEVER_FAILS)
QELO_INTERPOSE(int, QELOShareGet, (const char *name, QELOShare **share), (name, share), text_of(name), FAIL_INT)
QELO_INTERPOSE(void, QELOShareFree, (QELOShare * share), (share), "", NEVER_FAILS)
QELO_INTERPOSE(int, QELOShareEnum, (TORVSzList * *list, uint32_t option), (list, option), "", FAIL_INT)
QELO_INTERPOSE(int, QELOShareUserPrivGet, (const char *account, const QELOShare *share), (account, share),
               share != nullptr ? text_of(share->pszName) : std::string("(null)"), FAIL_INT)

// ---------------------------------------------------------------- C library

QELO_INTERPOSE(FILE *, fopen, (const char *path, const char *mode), (path, mode), text_of(path), FAIL_PTR(FILE *))
QELO_INTERPOSE(FILE *, fdopen, (int fd, const char *mode), (fd, mode), fd_path(fd), FAIL_PTR(FILE *))
QELO_INTERPOSE(int, fsync, (int fd), (fd), fd_path(fd), FAIL_INT)
QELO_INTERPOSE(int, fchmod, (int fd, mode_t mode), (fd, mode), fd_path(fd), FAIL_INT)
QELO_INTERPOSE(int, fstat, (int fd, struct stat *st), (fd, st), fd_path(fd), FAIL_INT)
QELO_INTERPOSE(int, mkstemp, (char *name), (name), text_of(name), FAIL_INT)
QELO_INTERPOSE(int, rename, (const char *from, const char *to), (from, to), text_of(to), FAIL_INT)
QELO_INTERPOSE(int, unlink, (const char *path), (path), text_of(path), FAIL_INT)
QELO_INTERPOSE(int, access, (const char *path, int mode), (path, mode), text_of(path), FAIL_INT)
QELO_INTERPOSE(char *, strdup, (const char *text), (text), text_of(text), FAIL_PTR(char *))

// Calls on the standard streams and descriptors are passed through unseen,
// so the test framework's own output never meets a fault.
#define QELO_INTERPOSE_STREAM(ret, name, params, args, stream, on_fault)                           \
    extern "C" ret name params {                                                                   \
        static auto real_fn = reinterpret_cast<decltype(&name)>(qelo::test::real_symbol(#name)); \
        if (!is_standard_stream(stream)) {                                                         \
            if (auto hit = intercept_with(#name, [&] { return stream_path(stream); })) {          \
                (void)hit;                                                                         \
                on_fault;                                                                          \
            }                                                                                      \
        }                                                                                          \
        return real_fn args;                                                                       \
    }

QELO_INTERPOSE_STREAM(int, fflush, (FILE * stream), (stream), stream, FAIL_INT)
QELO_INTERPOSE_STREAM(int, fputs, (const char *text, FILE *stream), (text, stream), stream, FAIL_INT)
QELO_INTERPOSE_STREAM(int, fputc, (int c, FILE *stream), (c, stream), stream, FAIL_INT)
QELO_INTERPOSE_STREAM(size_t, fwrite, (const void *data, size_t size, size_t n, FILE *stream),
                      (data, size, n, stream), stream, return 0)

// A failed close still releases the stream, as the C library's does.
extern "C" int fclose(FILE *stream) {
    // Resolved before the fault check, because a failed close needs the real function as well.
    static auto real_fn = reinterpret_cast<decltype(&fclose)>(qelo::test::real_symbol("fclose"));
    std::optional<qelo::test::Hit> hit;
    // A null or standard stream leaves hit empty and goes straight to the real function. For
    // others the path is read now, while the descriptor is still open; after the close its link
    // would be gone.
    if (stream != nullptr && !is_standard_stream(stream))
        hit = intercept_with("fclose", [&] { return stream_path(stream); });
    if (!hit)
        return real_fn(stream);
    // The real close may change errno, so the injected value is put back after it. Its own result
    // is dropped, and the caller sees only the injected one.
    int saved = errno;
    real_fn(stream);
    errno = saved;
    return static_cast<int>(hit->result);
}

// The injected result is returned at full width and nothing is written. With returning(5), for
// example, the caller is told that 5 bytes went out although the file has not changed.
extern "C" ssize_t write(int fd, const void *data, size_t size) {
    static auto real_fn = reinterpret_cast<decltype(&write)>(qelo::test::real_symbol("write"));
    // Descriptors 0 to 2 carry the test framework's output and are neither recorded nor failed. A
    // negative descriptor goes to the real function too, which reports the error.
    if (fd > 2) {
        if (auto hit = intercept_with("write", [&] { return fd_path(fd); }))
            return hit->result;
    }
    return real_fn(fd, data, size);
}

namespace {

// Shared by both fprintf entry points. The call is recorded as "fprintf" whichever of them was
// used, so one armed fault catches both. The real function is vfprintf, because a variable
// argument list can be handed on only as a va_list.
int formatted_write(FILE *stream, const char *format, va_list args) {
    if (!is_standard_stream(stream)) {
        if (auto hit = intercept_with("fprintf", [&] { return stream_path(stream); }))
            return static_cast<int>(hit->result);
    }
    static auto real_fn = reinterpret_cast<decltype(&vfprintf)>(qelo::test::real_symbol("vfprintf"));
    return real_fn(stream, format, args);
}

}  // namespace

extern "C" int fprintf(FILE *stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = formatted_write(stream, format, args);
    va_end(args);
    return result;
}

// With fortified headers, glibc turns fprintf calls into calls of this function, which would
// otherwise slip past the wrapper above. The unnamed parameter is the check level; it is dropped,
// since the text is printed by plain vfprintf.
extern "C" int __fprintf_chk(FILE *stream, int, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = formatted_write(stream, format, args);
    va_end(args);
    return result;
}

// ---------------------------------------------------------------- allocation

#if defined(__SANITIZE_ADDRESS__)
#define QELO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The address sanitizer brings its own malloc family, so the replacements below are left out when
// it is on. GCC announces it by a macro and Clang by a feature test, hence the two branches.
#define QELO_ASAN 1
#endif
#endif

#ifndef QELO_ASAN
extern "C" {
// Entry points of glibc that no public header declares. They are called directly because
// real_symbol() allocates for its cache, and a lookup from inside malloc would lead back into
// malloc.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);

void __libc_free(void *block);

// Faults armed for "malloc" are consumed by calloc and realloc as well. With nth(3), a malloc, a
// calloc and a realloc in that order make the realloc fail.
void *malloc(size_t size) {
    if (qelo::test::allocation_fails()) {
        // The C library reports a failed allocation in this way, so callers that look at errno see
        // the usual value.
        errno = ENOMEM;
        return nullptr;
    }
    void *block = __libc_malloc(size);
    // A null block from a real failure may be passed on, since count_allocation() ignores it.
    qelo::test::count_allocation(block);
    return block;
}

void *calloc(size_t count, size_t size) {
    if (qelo::test::allocation_fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    void *block = __libc_calloc(count, size);
    qelo::test::count_allocation(block);
    return block;
}

// An injected failure returns before the real call, so the old block stays valid, keeps its
// content and is still counted, as realloc promises for a failure.
void *realloc(void *block, size_t size) {
    if (qelo::test::allocation_fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    // Three outcomes are told apart. A block returned takes over the standing of the old one, or
    // counts as new when block was null. Null with size 0 means that glibc freed the old block.
    // Null with any other size is a real failure, and the old block remains counted.
    void *moved = __libc_realloc(block, size);
    if (moved != nullptr)
        qelo::test::count_allocation(moved, block);
    else if (size == 0)
        qelo::test::count_free(block);
    return moved;
}

void free(void *block) {
    // Has to come before the real free. Once the block is released, another thread may be given
    // the same address, and a later removal would strike out that thread's entry.
    qelo::test::count_free(block);
    __libc_free(block);
}
}
#endif

namespace qelo::test {
// Lets a test find out whether fail("malloc") can have any effect. Under the address sanitizer
// such a fault would be armed, but no allocation would ever ask for it.
bool malloc_faults_available() {
#ifdef QELO_ASAN
    return false;
#else
    return true;
#endif
}
}  // namespace qelo::test
