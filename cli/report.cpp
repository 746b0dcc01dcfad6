#include "report.hpp"

#include <cstddef>
#include <cstdio>
#include <iterator>

namespace varnolt::cli {

std::string count_text(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    for (auto k = static_cast<std::ptrdiff_t>(digits.size()) - 3; k > 0; k -= 3)
        digits.insert(static_cast<std::size_t>(k), 1, ',');
    return n < 0 ? "-" + digits : digits;
}

std::string images(std::int64_t n) { return count_text(n) + (n == 1 ? " image" : " images"); }

std::string bytes(std::int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string size_text(std::int64_t n) {
    if (n < 1000) return bytes(n);
    static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(n);
    std::size_t unit = 0;
    for (value /= 1000; value >= 999.5 && unit + 1 < std::size(kUnits); value /= 1000) ++unit;
    char text[32];
    // Two or three figures: "5.3 MB", "12 MB", "600 MB" (9.96 rounds to
    // "10 MB", not "10.0 MB").
    std::snprintf(text, sizeof text, value < 9.95 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
    return text;
}

std::string rate_text(std::int64_t n, double seconds) {
    if (seconds < 0.01 || n <= 0) return {};
    return size_text(static_cast<std::int64_t>(static_cast<double>(n) / seconds)) + "/s";
}

std::string seconds_text(double seconds) {
    char time[32];
    if (seconds < 60) {
        std::snprintf(time, sizeof time, "%.2f s", seconds);
    } else if (const auto whole = static_cast<long long>(seconds); whole < 3600) {
        std::snprintf(time, sizeof time, "%lld min %02lld s", whole / 60, whole % 60);
    } else {
        std::snprintf(time, sizeof time, "%lld h %02lld min", whole / 3600, whole / 60 % 60);
    }
    return time;
}

std::string log_state(std::int64_t lines, bool there, bool append) {
    if (!there) return "(new)";
    // A negative count means unreadable, so it must be handled before any number is worded.
    if (lines < 0) return append ? "(appended to)" : "(replaced)";
    const std::string counted = count_text(lines) + (lines == 1 ? " line" : " lines");
    if (append) return "(appended to: " + counted + ")";
    if (lines == 0) return "(replaced: it is empty)";
    return "(replaced: its " + counted + " will be lost)";
}

}  // namespace varnolt::cli
