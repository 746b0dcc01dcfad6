// The byte meter on a terminal: while one copy has run longer than half a
// second, a line on standard error with the image's name, the bytes done
// of its size and the rate, written over in place and cleared when the
// copy ends, so that only the progress lines and the summary stay.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/common/run_settings.hpp"

namespace varnolt::cli {

class Meter final : public common::CopyProgress {
public:
    // Seconds on a steady clock.
    using Clock = std::function<double()>;
    static double steady_seconds();

    // How long a copy runs before its meter shows, and how often it is
    // written again at most.
    static constexpr double kDelay = 0.5;
    static constexpr double kInterval = 0.2;

    // `write` puts a text on standard error as it is; the meter's line is
    // at most `width` - 1 columns (the terminal's width).
    explicit Meter(std::function<void(const std::string&)> write, int width = 80, Clock clock = steady_seconds);

    void begin(const std::string& name, std::int64_t total) override;
    void advance(std::int64_t done) override;
    void end() noexcept override;

    // The meter's line for `done` bytes of `total` copied in `seconds`.
    static std::string line(const std::string& name, std::int64_t done, std::int64_t total, double seconds,
                            std::size_t width);

private:
    std::function<void(const std::string&)> write_;
    std::size_t width_;
    Clock clock_;
    std::string name_;
    std::int64_t total_ = 0;
    double start_ = 0;
    double shown_at_ = -1;   // when the line was last written; -1: not shown
    std::size_t shown_ = 0;  // the columns it took
};

}  // namespace varnolt::cli
