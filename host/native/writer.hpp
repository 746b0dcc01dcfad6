// A buffered writer over a file descriptor: block-buffered, or flushed at
// every line end when it is line-buffered. Errors name what is written to.
#pragma once

#include <string>
#include <string_view>

#include "host/common/buffered_writer.hpp"

namespace varnolt::native {

class Writer final : public common::BufferedWriter {
public:
    // `label` names the target in messages, e.g. "standard output" or 'x'.
    Writer(int fd, std::string label, bool line_buffered);

private:
    void write_all(std::string_view bytes) override;

    int fd_;
};

}  // namespace varnolt::native
