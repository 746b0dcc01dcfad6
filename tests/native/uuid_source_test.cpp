// The command's own version-1 UUIDs: RFC 4122 layout, timestamps taken from
// the real-time clock and strictly increasing from call to call, a clock
// sequence and node fixed for the life of a source.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>

#include "host/common/uuid_source.hpp"

namespace {

using varnolt::common::canonical_text;
using varnolt::common::ClockUuidSource;
using varnolt::common::Uuid;

std::uint64_t timestamp(const Uuid& u) {
    const auto b = [&](int k) { return static_cast<std::uint64_t>(u[static_cast<std::size_t>(k)]); };
    const std::uint64_t time_low = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    const std::uint64_t time_mid = b(4) << 8 | b(5);
    const std::uint64_t time_hi = (b(6) & 0x0f) << 8 | b(7);
    return time_hi << 48 | time_mid << 32 | time_low;
}

// A version-1 UUID whose time is known: 2022-02-22 19:22:22 UTC, the
// timestamp 0x1EC9414C232AB00.
constexpr char kKnownText[] = "c232ab00-9414-11ec-b3c8-9f6bdeced846";
constexpr Uuid kKnown = {0xc2, 0x32, 0xab, 0x00, 0x94, 0x14, 0x11, 0xec,
                         0xb3, 0xc8, 0x9f, 0x6b, 0xde, 0xce, 0xd8, 0x46};
constexpr std::int64_t kKnownUnixSeconds = 1645557742;

// The clock now in the UUIDs' units, placed by the known UUID's time.
std::uint64_t now_in_uuid_units() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto since_known = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() -
                             kKnownUnixSeconds * 1000000000LL;
    return timestamp(kKnown) + static_cast<std::uint64_t>(since_known / 100);
}

TEST(CanonicalText, IsTheLowercaseTextOfAKnownUuid) {
    EXPECT_EQ(canonical_text(kKnown), kKnownText);
    EXPECT_EQ(timestamp(kKnown), 0x1EC9414C232AB00ULL);
}

TEST(ClockUuidSource, GivesVersionOneUuidsOfTheRfcVariantWithAMulticastNode) {
    ClockUuidSource source;
    const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int k = 0; k < 100; ++k) {
        const Uuid u = source.next();
        const auto text = canonical_text(u);
        ASSERT_TRUE(std::regex_match(text, canonical)) << text;
        EXPECT_EQ(u[10] & 0x01, 0x01) << text;  // no network card's address
    }
}

TEST(ClockUuidSource, TimestampsStrictlyIncreaseEvenFasterThanTheClockTicks) {
    // Far more calls than the clock has 100-nanosecond ticks meanwhile, so
    // many calls find the clock where the previous one left it.
    ClockUuidSource source;
    std::uint64_t previous = timestamp(source.next());
    for (int k = 0; k < 200000; ++k) {
        const std::uint64_t t = timestamp(source.next());
        ASSERT_GT(t, previous) << "call " << k;
        previous = t;
    }
}

TEST(ClockUuidSource, ShortNamesOfConsecutiveCallsDiffer) {
    ClockUuidSource source;
    std::string previous = canonical_text(source.next()).substr(0, 8);
    for (int k = 0; k < 10000; ++k) {
        const std::string stem = canonical_text(source.next()).substr(0, 8);
        ASSERT_NE(stem, previous) << "call " << k;
        previous = stem;
    }
}

TEST(ClockUuidSource, TimestampIsTheRealTimeClockSinceTheGregorianReform) {
    ClockUuidSource source;
    const std::uint64_t before = now_in_uuid_units();
    const std::uint64_t t = timestamp(source.next());
    const std::uint64_t after = now_in_uuid_units();
    // The same clock read by two means: allow a little either way.
    constexpr std::uint64_t kSlack = 10000000;  // one second
    EXPECT_GE(t + kSlack, before);
    EXPECT_LE(t, after + kSlack);
}

TEST(ClockUuidSource, ClockSequenceAndNodeStayFixedWithinASource) {
    ClockUuidSource source;
    const Uuid first = source.next();
    for (int k = 0; k < 1000; ++k) {
        const Uuid u = source.next();
        for (std::size_t b = 8; b < 16; ++b) ASSERT_EQ(u[b], first[b]) << "byte " << b;
    }
}

TEST(ClockUuidSource, TwoSourcesDrawTheirOwnClockSequenceAndNode) {
    // 61 random bits each: equal only by a chance too small to show.
    ClockUuidSource a, b;
    const Uuid ua = a.next(), ub = b.next();
    bool differ = false;
    for (std::size_t k = 8; k < 16; ++k) differ = differ || ua[k] != ub[k];
    EXPECT_TRUE(differ) << canonical_text(ua) << " " << canonical_text(ub);
}

}  // namespace
