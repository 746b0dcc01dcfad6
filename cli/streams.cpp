#include "streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace varnolt::cli {

bool open_standard_streams(bool& stdout_was_closed) {
    stdout_was_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open(2) returns the lowest free descriptor: this one, since the
        // lower ones are open by now.
        const int flags = fd == 2 ? O_WRONLY : O_RDONLY;
        if (::open("/dev/null", flags) != fd) return false;
        if (fd == 1) stdout_was_closed = true;
    }
    return true;
}

}  // namespace varnolt::cli
