// Path join, split and extension split by the rules of the interpreter's
// POSIX path module: '/' is the only separator, an absolute second part
// replaces the first, leading dots of a name are not an extension.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace varnolt::native::posix_path {

std::string join(std::string_view a, std::string_view b);
std::pair<std::string, std::string> split(std::string_view p);
std::pair<std::string, std::string> splitext(std::string_view p);

}  // namespace varnolt::native::posix_path
