/*
 * Sends buffered bytes to a Win32 handle by one of two routes, chosen once at construction:
 * converted to UTF-16 for a console, unchanged for anything else, with a failed write thrown under
 * the writer's label.
 */
#include "writer.hpp"

#include <algorithm>
#include <climits>

#include "error.hpp"

namespace varnolt::windows {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on console handles, so files and pipes yield false.
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::size_t console_chunk(std::wstring_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    const wchar_t last = text[limit - 1];
    // With limit 8192 and a high surrogate at index 8191, 8191 units go out and the pair opens the
    // next chunk. A limit of 1 is kept, since a chunk of 0 would stall the caller's loop.
    return limit > 1 && last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit;
}

Writer::Writer(HANDLE handle, std::string label, bool line_buffered)
    : BufferedWriter(std::move(label), line_buffered), handle_(handle), console_(is_console(handle)) {}

void Writer::write_all(std::string_view bytes) {
    if (console_) {
        // Bytes that are not UTF-8 are shown as U+FFFD.
        std::wstring text;
        // MultiByteToWideChar rejects a zero length.
        if (!bytes.empty()) {
            const int in = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
            // With no output buffer this call only counts the units needed.
            const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), in, nullptr, 0);
            text.resize(static_cast<std::size_t>(std::max(n, 0)));
            MultiByteToWideChar(CP_UTF8, 0, bytes.data(), in, text.data(), n);
        }
        std::wstring_view rest(text);
        while (!rest.empty()) {
            DWORD done = 0;
            const auto want = static_cast<DWORD>(console_chunk(rest));
            if (!WriteConsoleW(handle_, rest.data(), want, &done, nullptr)) {
                throw_windows_error("cannot write to " + label(), GetLastError());
            }
            // Advances by what was actually written, so a partial write resumes at the first
            // unsent unit.
            rest.remove_prefix(done);
        }
        return;
    }
    while (!bytes.empty()) {
        DWORD done = 0;
        // WriteFile takes a 32-bit count; 3 GiB goes out in at least three calls.
        const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(handle_, bytes.data(), want, &done, nullptr)) {
            throw_windows_error("cannot write to " + label(), GetLastError());
        }
        bytes.remove_prefix(done);
    }
}

}  // namespace varnolt::windows
