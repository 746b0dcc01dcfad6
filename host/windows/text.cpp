/*
 * Converts names between UTF-8 and UTF-16 by measuring first and filling second, and changes line
 * ends in one pass over the bytes; a name widen cannot convert throws, while a failed narrow gives
 * an empty string.
 */
#include "text.hpp"

#include <windows.h>

#include <climits>

#include "error.hpp"

namespace varnolt::windows {

void check_no_nul(std::string_view name, const std::string& what) {
    if (name.find('\0') != std::string_view::npos) {
        throw HostError(HostError::Kind::wrong_type, what + ": embedded null byte");
    }
}

std::wstring widen(std::string_view utf8, const std::string& what) {
    // The system call rejects a length of zero, so an empty name is answered before it.
    if (utf8.empty()) return {};
    const std::string operation = what.empty() ? "cannot convert " + quote_path(utf8) : what;
    check_no_nul(utf8, operation);
    const auto fail = [&](DWORD code) { throw_windows_error(operation, code); };
    // The call takes the length as an int, so this must come before the cast.
    if (utf8.size() > INT_MAX) fail(ERROR_BUFFER_OVERFLOW);
    const int in = static_cast<int>(utf8.size());
    // Without an output buffer the call returns the size needed; the explicit length leaves out a
    // terminator, so "abc" gives 3.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, nullptr, 0);
    if (n <= 0) fail(GetLastError());
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int in = static_cast<int>(utf16.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, out.data(), n, nullptr, nullptr);
    return out;
}

std::string to_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (const char c : text) {
        // A '\r' already there is not looked at: "a\r\n" becomes "a\r\r\n".
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string from_crlf(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        // Only the '\r' directly before '\n' goes, so "a\r\r\n" becomes "a\r\n".
        if (bytes[k] == '\r' && k + 1 < bytes.size() && bytes[k + 1] == '\n') continue;
        out += bytes[k];
    }
    return out;
}

}  // namespace varnolt::windows
