// Path join, split and extension split by the rules of the interpreter's
// POSIX path module: '/' is the only separator, an absolute second part
// replaces the first, leading dots of a name are not an extension.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace varnolt::native::posix_path {

std::string join(std::string_view a, std::string_view b);
// The same into `out` (which must not hold `a` or `b`), reusing its buffer.
void join(std::string_view a, std::string_view b, std::string& out);
std::pair<std::string, std::string> split(std::string_view p);
std::pair<std::string, std::string> splitext(std::string_view p);
// The same as views into `p`.
std::pair<std::string_view, std::string_view> split_views(std::string_view p);
std::pair<std::string_view, std::string_view> splitext_views(std::string_view p);

}  // namespace varnolt::native::posix_path
