// Where version-1 UUIDs come from. The run takes each short name from one,
// so tests replace the source to force equal names.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace varnolt::common {

using Uuid = std::array<unsigned char, 16>;

class UuidSource {
public:
    virtual ~UuidSource() = default;
    // A new version-1 UUID whose timestamp differs from the previous one's.
    virtual Uuid next() = 0;
};

// Version-1 UUIDs (RFC 4122) made in the process: the system's real-time
// clock in 100-nanosecond units since 1582-10-15, raised by one unit
// whenever the clock has not moved on, so every call gets a timestamp of its
// own and the timestamps of one source strictly increase; a random clock
// sequence and a random node with the multicast bit set (no hardware
// address), drawn once from the system's generator. A call costs one read
// of the clock; no file, lock or daemon is involved.
class ClockUuidSource final : public UuidSource {
public:
    ClockUuidSource();
    Uuid next() override;
    // Makes the next UUID's timestamp later than `timestamp`, a version-1
    // timestamp drawn elsewhere (60 bits).
    void follow(std::uint64_t timestamp) {
        if (timestamp < (std::uint64_t{1} << 60) && timestamp > last_) last_ = timestamp;
    }

private:
    std::uint64_t last_ = 0;
    std::uint16_t clock_seq_ = 0;
    std::uint64_t node_ = 0;  // 48 bits
};

// The real-time clock in 100-nanosecond units since 1582-10-15, the unit
// and epoch of a version-1 UUID's timestamp.
std::uint64_t uuid_clock_now();

// The version-1 UUID (RFC 4122 variant) of a 60-bit timestamp, a 14-bit
// clock sequence and a 48-bit node.
Uuid version1_uuid(std::uint64_t timestamp, std::uint16_t clock_seq, std::uint64_t node);

// The canonical 36-character lowercase text of a UUID.
std::string canonical_text(const Uuid& uuid);
// The same into `text`, whose buffer it reuses.
void canonical_text(const Uuid& uuid, std::string& text);

}  // namespace varnolt::common
