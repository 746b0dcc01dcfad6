#include "writer.hpp"

#include <unistd.h>

#include <cerrno>

#include "error.hpp"
#include "interrupt.hpp"

namespace varnolt::native {

namespace {
constexpr std::size_t kBlock = 64 * 1024;
}

Writer::Writer(int fd, std::string label, bool line_buffered)
    : fd_(fd), label_(std::move(label)), line_buffered_(line_buffered) {
    buffer_.reserve(kBlock);
}

void Writer::write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kBlock) flush();
    if (bytes.size() >= kBlock) {
        write_all(bytes);
    } else {
        buffer_.append(bytes);
    }
    if (line_buffered_ && bytes.find('\n') != std::string_view::npos) flush();
}

void Writer::flush() {
    if (buffer_.empty()) return;
    // What fails to go out is dropped with the rest, so that a later flush
    // (closing on the failure path) does not repeat the failed write.
    struct Clear {
        std::string& bytes;
        ~Clear() { bytes.clear(); }
    } clear{buffer_};
    write_all(buffer_);
}

void Writer::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                // A reader that stalls must not keep a signalled run alive.
                interrupt::check();
                continue;
            }
            throw_system_error("cannot write to " + label_, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        // A write to a pipe that a signal cuts short returns what it wrote.
        if (!bytes.empty()) interrupt::check();
    }
}

}  // namespace varnolt::native
