#include "report.hpp"

#include <cstdio>

namespace varnolt::cli {

std::string images(std::int64_t n) { return std::to_string(n) + (n == 1 ? " image" : " images"); }

std::string bytes(std::int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string seconds_text(double seconds) {
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    return time;
}

}  // namespace varnolt::cli
