// A buffered writer over a file descriptor: block-buffered, or flushed at
// every line end when it is line-buffered. Errors name what is written to.
#pragma once

#include <string>
#include <string_view>

namespace varnolt::native {

class Writer {
public:
    // `label` names the target in messages, e.g. "standard output" or 'x'.
    Writer(int fd, std::string label, bool line_buffered);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void write(std::string_view bytes);
    // Writes out what is buffered; after a failure the buffer is empty.
    void flush();
    int fd() const { return fd_; }

private:
    void write_all(std::string_view bytes);

    int fd_;
    std::string label_;
    bool line_buffered_;
    std::string buffer_;
};

}  // namespace varnolt::native
