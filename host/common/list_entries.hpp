// The entries of a NUL-terminated list (`find -print0`), each without its
// NUL byte; a last entry without one is an entry too.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace varnolt::common {

inline std::vector<std::string> split_entries(const std::string& all) {
    std::vector<std::string> entries;
    for (std::size_t start = 0; start < all.size();) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        entries.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return entries;
}

}  // namespace varnolt::common
