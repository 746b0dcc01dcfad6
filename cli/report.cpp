#include "report.hpp"

#include <cstddef>
#include <cstdio>

namespace varnolt::cli {

std::string count_text(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    for (auto k = static_cast<std::ptrdiff_t>(digits.size()) - 3; k > 0; k -= 3)
        digits.insert(static_cast<std::size_t>(k), 1, ',');
    return n < 0 ? "-" + digits : digits;
}

std::string images(std::int64_t n) { return count_text(n) + (n == 1 ? " image" : " images"); }

std::string bytes(std::int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string seconds_text(double seconds) {
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    return time;
}

std::string log_state(std::int64_t lines, bool there, bool append) {
    if (!there) return "(new)";
    if (lines < 0) return append ? "(appended to)" : "(replaced)";
    const std::string counted = count_text(lines) + (lines == 1 ? " line" : " lines");
    if (append) return "(appended to: " + counted + ")";
    if (lines == 0) return "(replaced: it is empty)";
    return "(replaced: its " + counted + " will be lost)";
}

}  // namespace varnolt::cli
