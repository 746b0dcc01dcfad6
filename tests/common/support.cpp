/*
 * Splits text into lines, prints numbers as eight hex digits, and builds UUIDs whose leading field
 * a test chooses.
 */
#include "support.hpp"

#include <cstdio>

namespace varnolt::test {

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

common::Uuid ScriptedUuids::next() {
    // With a script of two values, the first two draws take them and the third gives 0x70000000.
    const std::uint32_t low = draws_ < script_.size()
                                  ? script_[draws_]
                                  : 0x70000000u + static_cast<std::uint32_t>(draws_ - script_.size());
    ++draws_;
    common::Uuid u{};
    // Most significant byte first: 0x12345678 is stored as 12 34 56 78, so the UUID's text begins
    // with those digits.
    for (int k = 0; k < 4; ++k) u[static_cast<std::size_t>(k)] = static_cast<unsigned char>(low >> (24 - 8 * k));
    u[4] = 0x1e;  // time_mid
    u[5] = 0xd2;
    u[6] = 0x11;  // version 1, time_hi
    u[7] = 0xef;
    u[8] = 0x80;  // RFC 4122 variant
    u[9] = 0x01;
    for (std::size_t k = 10; k < 16; ++k) u[k] = static_cast<unsigned char>(0xa0 + k);
    return u;
}

}  // namespace varnolt::test
