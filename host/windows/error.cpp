#include "error.hpp"

#include <windows.h>

#include <string_view>

#include "text.hpp"

namespace varnolt::windows {

std::string system_message(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text != nullptr) out = narrow(std::wstring_view(text, n));
    if (text != nullptr) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    if (out.empty()) out = "error " + std::to_string(code);
    return out;
}

void throw_not_on_disk(const std::string& what) {
    throw HostError(HostError::Kind::system, what + ": " + kNotOnDisk, static_cast<int>(ERROR_INVALID_PARAMETER));
}

bool names_device(const std::wstring& path) {
    // The full path of a device name is the device's own, "\\.\NUL".
    wchar_t full[MAX_PATH + 1];
    const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH + 1, full, nullptr);
    // On success n excludes the terminator; for a too small buffer it is the size needed, above
    // MAX_PATH, so the unfilled buffer is not read.
    return n > 0 && n <= MAX_PATH && std::wstring_view(full, n).starts_with(L"\\\\.\\");
}

void throw_windows_error(const std::string& what, unsigned long code) {
    throw HostError(HostError::Kind::system, what + ": " + system_message(code), static_cast<int>(code));
}

}  // namespace varnolt::windows
