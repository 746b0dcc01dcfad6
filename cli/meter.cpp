#include "meter.hpp"

#include <chrono>

#include "cli/report.hpp"
#include "host/common/quote.hpp"

namespace varnolt::cli {

namespace {

// The columns of a UTF-8 text, one per character (what a terminal shows
// for the names of photos).
std::size_t columns(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The last `keep` columns of `text`, cut at a character's start.
std::string last_columns(const std::string& text, std::size_t keep) {
    std::size_t at = text.size();
    for (std::size_t n = 0; at > 0 && n < keep;) {
        --at;
        n += (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    }
    return text.substr(at);
}

}  // namespace

double Meter::steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Meter::Meter(std::function<void(const std::string&)> write, int width, Clock clock)
    : write_(std::move(write)), width_(width > 20 ? static_cast<std::size_t>(width) : 80), clock_(std::move(clock)) {}

std::string Meter::line(const std::string& name, std::int64_t done, std::int64_t total, double seconds,
                        std::size_t width) {
    // A file that grew meanwhile has no size to show.
    std::string bytes = size_text(done);
    if (total > 0 && done <= total) bytes += " / " + size_text(total);
    const std::string rate = rate_text(done, seconds);
    const std::string tail = "  " + bytes + (rate.empty() ? "" : "  " + rate);
    const std::string shown = common::printable_on_terminal(name);
    const std::size_t room = width - 1 > columns(tail) + 4 ? width - 1 - columns(tail) : 4;
    if (columns(shown) <= room) return shown + tail;
    return "..." + last_columns(shown, room - 3) + tail;
}

void Meter::begin(const std::string& name, std::int64_t total) {
    name_ = name;
    total_ = total;
    start_ = clock_();
    shown_at_ = -1;
}

void Meter::advance(std::int64_t done) {
    const double now = clock_();
    if (now - start_ < kDelay || (shown_at_ >= 0 && now - shown_at_ < kInterval)) return;
    const std::string text = line(name_, done, total_, now - start_, width_);
    const std::size_t n = columns(text);
    // Over what was there: the rest of a longer line blanked.
    write_("\r" + text + std::string(shown_ > n ? shown_ - n : 0, ' '));
    shown_ = n;
    shown_at_ = now;
}

void Meter::end() noexcept {
    if (shown_at_ < 0) return;
    try {
        write_("\r" + std::string(shown_, ' ') + "\r");
    } catch (...) {
    }
    shown_at_ = -1;
    shown_ = 0;
}

}  // namespace varnolt::cli
