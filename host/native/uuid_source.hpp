// Where version-1 UUIDs come from. The run takes each short name from one,
// so tests replace the source to force equal names.
#pragma once

#include <array>
#include <string>

namespace varnolt::native {

using Uuid = std::array<unsigned char, 16>;

class UuidSource {
public:
    virtual ~UuidSource() = default;
    // A new version-1 UUID whose timestamp differs from the previous one's.
    virtual Uuid next() = 0;
};

// libuuid's time-based generator.
class TimeUuidSource final : public UuidSource {
public:
    Uuid next() override;
};

// The canonical 36-character lowercase text of a UUID.
std::string canonical_text(const Uuid& uuid);

}  // namespace varnolt::native
