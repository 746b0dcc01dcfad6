#include "uuid_source.hpp"

#include <chrono>
#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#include <unistd.h>
#endif

namespace varnolt::common {

namespace {

// 100-nanosecond units from 1582-10-15 to 1970-01-01.
constexpr std::uint64_t kGregorianToUnix = 0x01B21DD213814000ULL;

// Fills `bytes` from the system's random generator; false when it has none.
bool system_random(unsigned char* bytes, std::size_t size) {
#ifdef _WIN32
    return BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#else
    // A short count fails just as -1 does.
    return ::getrandom(bytes, size, 0) == static_cast<ssize_t>(size);
#endif
}

std::uint64_t process_id() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<std::uint64_t>(::getpid());
#endif
}

}  // namespace

std::uint64_t uuid_clock_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count()) / 100 +
           kGregorianToUnix;
}

Uuid version1_uuid(std::uint64_t t, std::uint16_t clock_seq, std::uint64_t node) {
    const auto byte = [](std::uint64_t v, int shift) { return static_cast<unsigned char>(v >> shift); };
    Uuid u;
    u[0] = byte(t, 24);  // time_low
    u[1] = byte(t, 16);
    u[2] = byte(t, 8);
    u[3] = byte(t, 0);
    u[4] = byte(t, 40);  // time_mid
    u[5] = byte(t, 32);
    // Bits 60 to 63 of `t` are dropped to make room for the version: a top byte of 0x01 becomes
    // 0x11.
    u[6] = static_cast<unsigned char>(((t >> 56) & 0x0f) | 0x10);  // version 1, time_hi
    u[7] = byte(t, 48);
    u[8] = static_cast<unsigned char>(((clock_seq >> 8) & 0x3f) | 0x80);  // RFC 4122 variant
    u[9] = static_cast<unsigned char>(clock_seq);
    for (int k = 0; k < 6; ++k) u[static_cast<std::size_t>(10 + k)] = byte(node, 8 * (5 - k));
    return u;
}

ClockUuidSource::ClockUuidSource() {
    unsigned char seed[8];
    if (!system_random(seed, sizeof seed)) {
        // No system randomness: the clock and the process id still keep
        // sources that start at once apart.
        std::uint64_t mix = uuid_clock_now() ^ (process_id() << 40);
        // Each round takes the low byte and rotates, so the clock's fastest bytes land in the
        // clock sequence and the process id starts at seed[5], in the node.
        for (auto& b : seed) {
            b = static_cast<unsigned char>(mix);
            mix = (mix >> 8) | (mix << 56);
        }
    }
    clock_seq_ = static_cast<std::uint16_t>(((seed[0] << 8) | seed[1]) & 0x3fff);
    for (std::size_t k = 2; k < 8; ++k) node_ = (node_ << 8) | seed[k];
    // Bit 40 is the lowest bit of the node's first byte, u[10].
    node_ |= std::uint64_t{1} << 40;  // multicast bit: a node that is no network card's address
}

Uuid ClockUuidSource::next() {
    std::uint64_t t = uuid_clock_now();
    // Also covers a clock set back: with last_ at 100, a reading of 40 gives 101.
    if (t <= last_) t = last_ + 1;
    last_ = t;
    return version1_uuid(t, clock_seq_, node_);
}

std::string canonical_text(const Uuid& uuid) {
    std::string text;
    canonical_text(uuid, text);
    return text;
}

void canonical_text(const Uuid& uuid, std::string& text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    text.assign(36, '-');
    std::size_t at = 0;
    for (std::size_t k = 0; k < uuid.size(); ++k) {
        if (k == 4 || k == 6 || k == 8 || k == 10) ++at;  // past a hyphen
        text[at++] = kDigits[uuid[k] >> 4];
        text[at++] = kDigits[uuid[k] & 15];
    }
}

}  // namespace varnolt::common
