#include "writer.hpp"

#include <unistd.h>

#include <cerrno>

#include "error.hpp"
#include "interrupt.hpp"

namespace varnolt::native {

Writer::Writer(int fd, std::string label, bool line_buffered)
    : BufferedWriter(std::move(label), line_buffered), fd_(fd) {}

void Writer::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                // A reader that stalls must not keep a signalled run alive.
                interrupt::check();
                continue;
            }
            throw_system_error("cannot write to " + label(), errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        // A write to a pipe that a signal cuts short returns what it wrote.
        if (!bytes.empty()) interrupt::check();
    }
}

}  // namespace varnolt::native
