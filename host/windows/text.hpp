// Names and texts at the Win32 boundary: the run keeps every name as UTF-8
// and converts it to UTF-16 only for a call; text-mode line ends as the
// interpreter's files have them on Windows.
#pragma once

#include <string>
#include <string_view>

#include "job/inputs.hpp"

namespace varnolt::windows {

// A name with a NUL byte would be cut short there by the system: such a
// name names no file. Throws "<what>: embedded null byte" for one.
void check_no_nul(std::string_view name, const std::string& what);

// UTF-8 to UTF-16, for a call. A NUL byte is refused as check_no_nul
// refuses it; bytes that are not UTF-8 are the system error
// ERROR_NO_UNICODE_TRANSLATION, with `what` as the message's operation
// ("cannot open 'x' for reading"; by default "cannot convert 'x'").
std::wstring widen(std::string_view utf8, const std::string& what = {});
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// 'A' to 'Z' as 'a' to 'z'; every other byte as it is: the folding the
// selection's -i uses, for the path rules' drive letters and keys.
constexpr char ascii_lower(char c) { return job::fold_case(c); }

// Text-mode writing: every "\n" becomes "\r\n".
std::string to_crlf(std::string_view text);
// Text-mode reading: every "\r\n" becomes "\n"; a lone "\r" stays.
std::string from_crlf(std::string_view bytes);

}  // namespace varnolt::windows
