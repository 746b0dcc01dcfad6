// What the command shows about sizes, times and rates, and its byte meter
// driven by a clock of its own: when it appears, what it says, how it
// writes over itself and clears.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/meter.hpp"
#include "cli/report.hpp"

namespace {

using varnolt::cli::Meter;

TEST(Report, SizesTimesAndRatesAsPeopleReadThem) {
    const struct {
        std::int64_t n;
        const char* text;
    } sizes[] = {
        {0, "0 bytes"},        {1, "1 byte"},           {999, "999 bytes"},        {1000, "1.0 kB"},
        {9'949, "9.9 kB"},     {9'960, "10 kB"},        {999'499, "999 kB"},       {999'600, "1.0 MB"},
        {5'300'000, "5.3 MB"}, {600'000'000, "600 MB"}, {1'200'000'000, "1.2 GB"}, {3'000'000'000'000, "3.0 TB"},
    };
    for (const auto& s : sizes) EXPECT_EQ(varnolt::cli::size_text(s.n), s.text) << s.n;

    EXPECT_EQ(varnolt::cli::rate_text(85'000'000, 1.0), "85 MB/s");
    EXPECT_EQ(varnolt::cli::rate_text(1'200'000'000, 0.5), "2.4 GB/s");
    EXPECT_EQ(varnolt::cli::rate_text(1000, 0.001), "");  // too short to tell
    EXPECT_EQ(varnolt::cli::rate_text(0, 3.0), "");

    EXPECT_EQ(varnolt::cli::seconds_text(0.4249), "0.42 s");
    EXPECT_EQ(varnolt::cli::seconds_text(59.5), "59.50 s");
    EXPECT_EQ(varnolt::cli::seconds_text(125.7), "2 min 05 s");
    EXPECT_EQ(varnolt::cli::seconds_text(3725), "1 h 02 min");
}

// A meter over a clock the test moves, writing into `written`.
struct Shown {
    double now = 100;
    std::vector<std::string> written;
    Meter meter{[this](const std::string& t) { written.push_back(t); }, 60, [this] { return now; }};
};

TEST(Meter, ShowsOnlyACopyThatRunsLongAndClearsItAtTheEnd) {
    Shown s;
    // A quick copy is never shown, and its end writes nothing.
    s.meter.begin("quick.jpg", 3'000'000);
    s.now += 0.4;
    s.meter.advance(3'000'000);
    s.meter.end();
    EXPECT_TRUE(s.written.empty());

    s.meter.begin("DCIM/100CANON/MVI_0001.MP4", 3'000'000'000);
    s.now += 0.3;
    s.meter.advance(100'000'000);
    EXPECT_TRUE(s.written.empty());
    s.now += 0.3;  // 0.6 s in
    s.meter.advance(300'000'000);
    ASSERT_EQ(s.written.size(), 1u);
    EXPECT_EQ(s.written[0], "\rDCIM/100CANON/MVI_0001.MP4  300 MB / 3.0 GB  500 MB/s");
    // Not written again within the interval, then over itself in place.
    s.now += 0.05;
    s.meter.advance(320'000'000);
    EXPECT_EQ(s.written.size(), 1u);
    s.now += 0.45;  // 1.1 s in
    s.meter.advance(1'100'000'000);
    ASSERT_EQ(s.written.size(), 2u);
    EXPECT_EQ(s.written[1], "\rDCIM/100CANON/MVI_0001.MP4  1.1 GB / 3.0 GB  1.0 GB/s");
    // Slowed down, shorter than the line before: its rest is blanked.
    s.now += 20.0;
    s.meter.advance(1'200'000'000);
    EXPECT_EQ(s.written.back(), "\rDCIM/100CANON/MVI_0001.MP4  1.2 GB / 3.0 GB  57 MB/s ") << s.written.back();
    s.meter.end();
    EXPECT_EQ(s.written.back(), "\r" + std::string(52, ' ') + "\r");
    const auto count = s.written.size();
    s.meter.end();
    EXPECT_EQ(s.written.size(), count);

    // The next long copy starts its own wait.
    s.meter.begin("b.jpg", 10);
    s.now += 0.1;
    s.meter.advance(5);
    EXPECT_EQ(s.written.size(), count);
}

TEST(Meter, LineFitsTheTerminal) {
    const std::string deep = "2026/trip/DCIM/100CANON/" + std::string(60, 'x') + ".JPG";
    const auto line = Meter::line(deep, 1'000'000, 5'000'000, 1.0, 60);
    EXPECT_EQ(line.size(), 59u) << line;
    EXPECT_TRUE(line.starts_with("...")) << line;
    EXPECT_TRUE(line.ends_with("xx.JPG  1.0 MB / 5.0 MB  1.0 MB/s")) << line;
    // Control characters as a terminal may show them; a file that grew has
    // no size to show; a UTF-8 name is cut between characters.
    EXPECT_EQ(Meter::line("a\x1b[2Jb.jpg", 2000, 1000, 0, 80), "a?[2Jb.jpg  2.0 kB");
    const auto accents = Meter::line(std::string(40, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9.jpg", 1, 1, 0, 40);
    EXPECT_TRUE(accents.starts_with("...\xc3\xa9") || accents.starts_with("...x")) << accents;
}

}  // namespace
