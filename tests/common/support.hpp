// Test helpers that every platform's suites share: lines of a text, hex
// digits, and a UUID source that yields chosen short names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/uuid_source.hpp"

namespace varnolt::test {

// The lines of a text, each without its "\n"; a last line without one
// counts too.
std::vector<std::string> lines_of(std::string_view text);

// 8 lowercase hexadecimal digits.
std::string hex8(std::uint32_t value);

// Version-1 UUIDs whose time_low fields are the scripted values, in order;
// once the script is used up, consecutive values from 0x70000000 on.
class ScriptedUuids final : public common::UuidSource {
public:
    explicit ScriptedUuids(std::vector<std::uint32_t> script = {}) : script_(std::move(script)) {}
    common::Uuid next() override;
    std::size_t draws() const { return draws_; }

private:
    std::vector<std::uint32_t> script_;
    std::size_t draws_ = 0;
};

}  // namespace varnolt::test
