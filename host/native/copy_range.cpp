// POSIX only (the module's sources are built for Windows too).
#if !defined(_WIN32)

#include "copy_range.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "fd.hpp"

namespace varnolt::native {

namespace {

constexpr std::size_t kChunk = 1024 * 1024;

// One read(2) and the writes of what it gave; -1 with errno set.
ssize_t read_write(int in, int out, std::vector<char>& buffer) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n <= 0) return n;
    for (ssize_t written = 0; written < n;) {
        const ssize_t w = ::write(out, buffer.data() + written, static_cast<std::size_t>(n - written));
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        written += w;
    }
    return n;
}

// The errors by which copy_file_range says it cannot copy between these
// two files at all.
bool range_refused(int e) { return e == EXDEV || e == ENOSYS || e == EOPNOTSUPP || e == EINVAL; }

}  // namespace

int copy_to_end(int in, int out, CopyRange& how, Blocking& blocking) {
    using Method = CopyRange::Method;
    how.method = how.range ? Method::range : Method::sendfile;
    how.sendfile_refused = 0;
    std::vector<char> buffer;
    for (bool first = true;; first = false) {
        if (!first && !blocking.proceed()) return kCopyStopped;
        if (how.method == Method::read_write && buffer.empty()) buffer.resize(128 * 1024);
        blocking.leave();
        ssize_t n;
        switch (how.method) {
            case Method::range: n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0); break;
            case Method::sendfile: n = ::sendfile(out, in, nullptr, kChunk); break;
            default: n = read_write(in, out, buffer); break;
        }
        const int e = errno;
        blocking.enter();
        if (n < 0) {
            if (e == EINTR) continue;
            const bool at_start = how.done == 0 && e != ENOSPC;
            if (how.method == Method::range && at_start) {
                if (range_refused(e)) how.range = false;
                how.method = Method::sendfile;
                continue;
            }
            if (how.method == Method::sendfile && at_start) {
                how.sendfile_refused = e;
                how.method = Method::read_write;
                continue;
            }
            if (how.method != Method::read_write && how.read_after_failure) {
                how.method = Method::read_write;
                continue;
            }
            return e;
        }
        if (n == 0) {
            // copy_file_range stops at the size the file system records;
            // before anything is copied that may not be the content's end.
            if (how.method == Method::range && how.done == 0) {
                how.method = Method::sendfile;
                continue;
            }
            return 0;
        }
        how.done += n;
        blocking.copied(how.done);
    }
}

int open_waiting_for_lease(int dir, const char* name, int flags, mode_t mode, Blocking& blocking) {
    // One opening, its errno kept across enter().
    const auto opening = [&](auto call) {
        blocking.leave();
        const int fd = call();
        const int e = errno;
        blocking.enter();
        errno = e;
        return fd;
    };
    const int fd = opening([&] { return open_at(dir, name, flags | O_NONBLOCK, mode); });
    if (fd >= 0 || errno != EWOULDBLOCK) return fd;

    Fd named(opening([&] { return open_at(dir, name, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW)); }));
    if (named.get() < 0) return -1;
    struct stat st;
    if (::fstat(named.get(), &st) != 0) return -1;
    // Replaced meanwhile: the caller's checks name what it is now.
    if (!S_ISREG(st.st_mode)) return opening([&] { return open_at(dir, name, flags | O_NONBLOCK, mode); });
    // The file exists: what is left of the flags is how to open it.
    const int reopen = flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK);
    const std::string self = "/proc/self/fd/" + std::to_string(named.get());
    // While the lease is being broken every opening without waiting is
    // refused; trying again every few milliseconds lets a signal end the
    // wait at once, which a blocking open(2) begun just after the signal
    // would not see until the system breaks the lease itself.
    bool by_name = false;
    for (;;) {
        if (!blocking.proceed()) {
            errno = EINTR;
            return -1;
        }
        const int opened = opening([&] {
            return by_name ? ::openat(dir, name, reopen | O_NONBLOCK | (flags & O_NOFOLLOW))
                           : ::open(self.c_str(), reopen | O_NONBLOCK);
        });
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
        opening([&] { return ::nanosleep(&pause, nullptr); });
    }
}

bool Unnamed::can_link() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0;
    return can;
}

std::string Unnamed::folder_of(const std::string& path) {
    std::string folder;
    folder_of(path, folder);
    return folder;
}

void Unnamed::folder_of(const std::string& path, std::string& folder) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
    } else {
        folder.assign(path, 0, slash == 0 ? 1 : slash);
    }
}

int Unnamed::open(const std::string& folder, mode_t mode, Blocking& blocking) {
    blocking.leave();
    const int fd = open_fd(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    const int e = errno;
    blocking.enter();
    errno = e;
    return fd;
}

int Unnamed::link(int fd, const char* path, Blocking& blocking) {
    blocking.leave();
    int done = -1;
    if (by_fd_ != 0) {
        done = ::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH);
        if (done == 0) by_fd_ = 1;
    }
    // ENOENT: not allowed to (before 6.10 without CAP_DAC_READ_SEARCH).
    if (done != 0 && by_fd_ != 1 && (by_fd_ == 0 || errno == ENOENT)) {
        by_fd_ = 0;
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        done = ::linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
    }
    const int e = errno;
    blocking.enter();
    errno = e;
    return done;
}

}  // namespace varnolt::native

#endif  // !_WIN32
