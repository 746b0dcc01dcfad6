#include "open_at.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include "interrupt.hpp"

namespace varnolt::native {

int resolve(const std::string& path, PathAt& at) {
    at.folder = Fd();
    at.rest = path;
    if (path.size() < PATH_MAX) return 0;
    std::string_view rest = path;
    while (rest.size() >= PATH_MAX) {
        // The longest leading stretch that fits, up to and with a separator.
        const auto cut = rest.rfind('/', PATH_MAX - 2);
        if (cut == std::string_view::npos) return ENAMETOOLONG;
        const std::string stretch(rest.substr(0, cut + 1));
        Fd next(open_at(at.dir(), stretch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (next.get() < 0) return errno;
        at.folder = std::move(next);
        rest.remove_prefix(cut + 1);
        // Repeated separators are one; what follows is below that folder.
        while (rest.starts_with('/')) rest.remove_prefix(1);
    }
    at.rest = rest.empty() ? std::string(".") : std::string(rest);
    return 0;
}

int open_waiting_for_lease(const PathAt& at, int flags, mode_t mode) {
    const int fd = open_at(at.dir(), at.name(), flags | O_NONBLOCK, mode);
    if (fd >= 0 || errno != EWOULDBLOCK) return fd;

    Fd named(open_at(at.dir(), at.name(), O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW)));
    if (named.get() < 0) return -1;
    struct stat st;
    if (::fstat(named.get(), &st) != 0) return -1;
    // Replaced meanwhile: the caller's checks name what it is now.
    if (!S_ISREG(st.st_mode)) return open_at(at.dir(), at.name(), flags | O_NONBLOCK, mode);
    // The file exists: what is left of the flags is how to open it.
    const int reopen = flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK);
    const std::string self = "/proc/self/fd/" + std::to_string(named.get());
    // While the lease is being broken every opening without waiting is
    // refused; trying again every few milliseconds lets a signal end the
    // wait at once, which a blocking open(2) begun just after the signal
    // would not see until the system breaks the lease itself.
    bool by_name = false;
    for (;;) {
        interrupt::check();
        const int opened = by_name ? ::openat(at.dir(), at.name(), reopen | O_NONBLOCK | (flags & O_NOFOLLOW))
                                   : ::open(self.c_str(), reopen | O_NONBLOCK);
        if (opened >= 0) return opened;
        if (errno == ENOENT && !by_name) {
            // No /proc: the name itself, which was a regular file a moment
            // ago (opened without waiting, so the caller's checks see a
            // named pipe put there meanwhile).
            by_name = true;
            continue;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return -1;
        const timespec pause{0, 5'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

int open_for_reading(const PathAt& at) { return open_waiting_for_lease(at, O_RDONLY | O_CLOEXEC | O_NOCTTY); }

}  // namespace varnolt::native
