// One step of a copy loop over Win32 handles, which the Windows host's copy
// and the module's own copy on Windows both take: each calls it until the
// source reports its end, and does what it must between steps (an
// interrupt's check; the interpreter's signal handlers) itself.
#pragma once

#include <windows.h>

namespace varnolt::windows {

// Reads up to `size` bytes of `in` into `block` and writes them all to
// `out`. Returns the number of bytes copied, 0 at the source's end (a pipe
// whose writer closed it ends there too); on failure 0 with `error` set to
// the Windows error code (left 0 otherwise).
inline DWORD copy_chunk(HANDLE in, HANDLE out, char* block, DWORD size, DWORD& error) noexcept {
    error = 0;
    DWORD got = 0;
    if (!ReadFile(in, block, size, &got, nullptr)) {
        const DWORD code = GetLastError();
        if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF) error = code;
        return 0;
    }
    for (DWORD done = 0; done < got;) {
        DWORD put = 0;
        if (!WriteFile(out, block + done, got - done, &put, nullptr)) {
            error = GetLastError();
            return 0;
        }
        done += put;
    }
    return got;
}

}  // namespace varnolt::windows
