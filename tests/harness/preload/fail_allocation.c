/* Loaded with LD_PRELOAD into a whole program: fails the k-th allocation
 * that the program makes once its main function runs (malloc, calloc,
 * realloc, posix_memalign, aligned_alloc, memalign), once.
 *
 *   QELO_FAIL_ALLOCATION=K     the allocation to fail, from 1
 *   QELO_ALLOCATION_MET=PATH   created when the K-th allocation was met
 *
 * Allocations before main (the dynamic loader's, static initialisers')
 * are not counted: they belong to the start of every program, not to what
 * it does.  The variables and LD_PRELOAD are taken out of the environment
 * before main runs, so that programs the process starts run unfaulted. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <dlfcn.h>
#include <unistd.h>

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);

static long fail_at;          /* 0: nothing to fail */
static long counted;          /* allocations since main began */
static int counting;
static char met_path[4096];

/* True when this allocation is the one to fail; marks the fault as met. */
static int this_one_fails(void) {
    if (!counting || fail_at == 0)
        return 0;
    if (__atomic_add_fetch(&counted, 1, __ATOMIC_RELAXED) != fail_at)
        return 0;
    if (met_path[0] != '\0') {
        int fd = open(met_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
    errno = ENOMEM;
    return 1;
}

void *malloc(size_t size) { return this_one_fails() ? NULL : __libc_malloc(size); }
void *calloc(size_t count, size_t size) { return this_one_fails() ? NULL : __libc_calloc(count, size); }
void *realloc(void *block, size_t size) { return this_one_fails() ? NULL : __libc_realloc(block, size); }
void *memalign(size_t alignment, size_t size) {
    return this_one_fails() ? NULL : __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void **block, size_t alignment, size_t size) {
    if (this_one_fails())
        return ENOMEM;
    void *got = __libc_memalign(alignment, size);
    if (got == NULL)
        return ENOMEM;
    *block = got;
    return 0;
}

typedef int (*main_function)(int, char **, char **);
static main_function real_main;

static int counted_main(int argc, char **argv, char **envp) {
    const char *k = getenv("QELO_FAIL_ALLOCATION");
    const char *met = getenv("QELO_ALLOCATION_MET");
    fail_at = k != NULL ? strtol(k, NULL, 10) : 0;
    if (met != NULL && strlen(met) < sizeof met_path)
        strcpy(met_path, met);
    unsetenv("QELO_FAIL_ALLOCATION");
    unsetenv("QELO_ALLOCATION_MET");
    unsetenv("LD_PRELOAD");
    counting = 1;
    return real_main(argc, argv, envp);
}

typedef int (*start_main_function)(main_function, int, char **, void (*)(void), void (*)(void), void (*)(void),
                                   void *);

/* glibc calls the program's main through here; main is wrapped so that
 * counting starts with it. */
int __libc_start_main(main_function main, int argc, char **argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void *stack_end) {
    start_main_function real_start = (start_main_function)dlsym(RTLD_NEXT, "__libc_start_main");
    real_main = main;
    return real_start(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}
