// Path join, split and extension split by the rules of the interpreter's
// Windows path module, on UTF-8 names: '\' and '/' are both separators; a
// path may start with a drive ("C:"), or a UNC share ("\\server\share",
// "\\?\UNC\server\share") or device ("\\.\device"); an absolute second part
// replaces the first but keeps its drive when it has none of its own, a
// second part on another drive replaces the first entirely; leading dots of
// a name are not an extension.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace varnolt::windows::nt_path {

// {drive or UNC share, the rest}; drive + rest is the path.
std::pair<std::string, std::string> splitdrive(std::string_view p);
std::string join(std::string_view a, std::string_view b);
std::pair<std::string, std::string> split(std::string_view p);
std::pair<std::string, std::string> splitext(std::string_view p);

}  // namespace varnolt::windows::nt_path
