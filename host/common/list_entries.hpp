// The entries of a NUL-terminated list (`find -print0`), each without its
// NUL byte; a last entry without one is an entry too.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "job/byte_list.hpp"

namespace varnolt::common {

inline job::ByteList split_entries(std::string all) {
    // Without a NUL byte, the one entry is `all` itself (a log read whole).
    if (!all.empty() && all.find('\0') == std::string::npos) return job::ByteList::of_one(std::move(all));
    job::ByteList entries;
    for (std::size_t start = 0; start < all.size();) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        entries.push_back(std::string_view(all).substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

}  // namespace varnolt::common
