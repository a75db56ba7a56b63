/*
 * Remembers, for each thread, the change a command has completed, and ends the program with a
 * message naming it when memory runs out. end_on_out_of_memory installs on_terminate, which sorts
 * by the exception in flight: std::bad_alloc is reported and exits with kFailed, while anything
 * else goes to the handler that was installed before.
 */
#include "out_of_memory.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <unistd.h>

#include "outcome.h"

namespace qeloctl {
namespace {

thread_local const char *t_stored = nullptr;
const char *g_program = "qeloftp";
std::terminate_handler g_default_handler = nullptr;

void write_text(const char *text) noexcept {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        // One write may take only part of the text, so the loop sends the rest. Stdio is avoided
        // because its buffers may need memory.
        const ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

bool terminating_for_want_of_memory() noexcept {
    const std::exception_ptr current = std::current_exception();
    // Null means that std::terminate was called with no exception being handled.
    if (!current)
        return false;
    try {
        std::rethrow_exception(current);
    } catch (const std::bad_alloc &) {
        return true;
    } catch (...) {
        return false;
    }
}

[[noreturn]] void on_terminate() noexcept {
    if (terminating_for_want_of_memory()) {
        report_out_of_memory(g_program);
        // The program's state is what it was when the exception came: no
        // destructor runs, no buffered output is written that might be half
        // of a result.  Locks and descriptors go with the process.
        ::_exit(kFailed);
    }
    if (g_default_handler != nullptr)
        g_default_handler();
    std::abort();
}

}  // namespace

void note_stored(const char *stored) noexcept { t_stored = stored; }
void forget_stored() noexcept { t_stored = nullptr; }
const char *stored_change() noexcept { return t_stored; }

void report_out_of_memory(const char *program) noexcept {
    write_text(program);
    if (t_stored == nullptr) {
        write_text(": out of memory\n");
        return;
    }
    write_text(": out of memory after the change was complete: ");
    write_text(t_stored);
    write_text("; the result is not shown\n");
}

void end_on_out_of_memory(const char *program) noexcept {
    // Set before the handler is installed, so on_terminate finds the name. Only the pointer is
    // kept.
    g_program = program;
    g_default_handler = std::set_terminate(on_terminate);
}

}  // namespace qeloctl
