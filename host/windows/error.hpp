// Errors of the Windows host: the operation, the path(s) and the system's
// own message for a Win32 error code.
#pragma once

#include <string>

#include "host/common/error.hpp"

namespace varnolt::windows {

using common::HostError;
using common::quote_path;

// The reason given when a name the run writes to opens a device ("NUL",
// "NUL.x.jpg", "CON"), where what is written would not be kept.
inline constexpr const char* kNotOnDisk = "it names a device, not a file on disk";

// "<what>: <kNotOnDisk>" as a system error with ERROR_INVALID_PARAMETER.
[[noreturn]] void throw_not_on_disk(const std::string& what);

// Whether the system takes `path` (UTF-16) for a device ("NUL.rename.txt"
// in any folder, "\\.\pipe\x") rather than a file.
bool names_device(const std::wstring& path);

// The system's message for a Win32 error code, as UTF-8 without the final
// line end ("The system cannot find the file specified.").
std::string system_message(unsigned long code);

// "<what>: <system_message(code)>" as a system error carrying the code.
[[noreturn]] void throw_windows_error(const std::string& what, unsigned long code);

}  // namespace varnolt::windows
