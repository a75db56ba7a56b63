// The error state: the last error code of the calling thread with the file
// name and line where it was recorded.
#include <cstring>

#include "qelocore.h"

namespace {

// The file text is copied (cut to fit), so a caller may pass a text that does
// not outlive the call; a fixed buffer keeps recording free of allocation.
struct ErrorState {
    int code = 0;
    int line = 0;
    char file[256] = "";
};

// Initial-exec: the core library is loaded with the program, so the state is
// one load away instead of a call for the thread's storage.  Every rule a
// listing keeps reads the code and the line around its push.
__attribute__((tls_model("initial-exec"))) thread_local ErrorState t_error;

}  // namespace

extern "C" void TORVCErrSetEx(int iCode, const char *szFile, int iLine) {
    t_error.code = iCode;
    t_error.line = iLine;
    const char *file = szFile != nullptr ? szFile : "";
    size_t length = strnlen(file, sizeof t_error.file - 1);
    memcpy(t_error.file, file, length);
    t_error.file[length] = '\0';
}

extern "C" int TORVCErrGet(void) { return t_error.code; }

extern "C" const char *TORVCErrorGetFile(void) { return t_error.file; }

extern "C" int TORVCErrorGetLine(void) { return t_error.line; }
