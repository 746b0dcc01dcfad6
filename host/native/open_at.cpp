#include "open_at.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "copy_range.hpp"
#include "interrupt.hpp"

namespace varnolt::native {

int resolve(const std::string& path, PathAt& at) {
    at.folder = Fd();
    at.rest.clear();
    at.whole = nullptr;
    if (path.size() < PATH_MAX) {
        at.whole = path.c_str();
        return 0;
    }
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

namespace {

// The command's wait: a signal of the run ends it as the run's
// interruption.
class CommandWait final : public Blocking {
public:
    bool proceed() override { return interrupt::pending() == 0; }
};

}  // namespace

int open_waiting_for_lease(const PathAt& at, int flags, mode_t mode) {
    CommandWait wait;
    const int fd = native::open_waiting_for_lease(at.dir(), at.name(), flags, mode, wait);
    if (fd < 0 && errno == EINTR) interrupt::check();
    return fd;
}

int open_for_reading(const PathAt& at) { return open_waiting_for_lease(at, O_RDONLY | O_CLOEXEC | O_NOCTTY); }

}  // namespace varnolt::native
