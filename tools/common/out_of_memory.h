// Running out of memory in the tools: what a command has stored by then,
// and the end of the program that says so instead of aborting.
#pragma once

namespace qeloctl {

// Records, for the calling thread, that the running command's change is
// complete: `stored` says what ("the TFTP settings are stored"), a text
// that lives as long as the program.  A failure that comes after it (out of
// memory while the result is built or shown) names it, so that nobody takes
// the change for lost.  Cleared by forget_stored() when a command begins.
void note_stored(const char *stored) noexcept;
void forget_stored() noexcept;
// What note_stored() recorded for the calling thread, or null.
const char *stored_change() noexcept;

// Writes "PROGRAM: out of memory\n" to standard error, or, after a store,
// "PROGRAM: out of memory after the change was complete: STORED; the result
// is not shown\n".  Allocates nothing.
void report_out_of_memory(const char *program) noexcept;

// Installs a terminate handler for the program: a std::bad_alloc that ends
// in std::terminate (thrown inside a function that may not throw, as some
// destructors of the JSON and command-line libraries allocate) ends the
// program with report_out_of_memory() and status 1 instead of an abort.
// Any other reason to terminate keeps the default handler.
void end_on_out_of_memory(const char *program) noexcept;

}  // namespace qeloctl
