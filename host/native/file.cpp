#include "file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "error.hpp"
#include "host/common/list_entries.hpp"
#include "interrupt.hpp"
#include "open_at.hpp"

namespace varnolt::native {

namespace {

// Opening with O_NONBLOCK returns at once for a named pipe without its
// other end; later reads and writes block again as usual.
bool clear_nonblock(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool is_kind(const std::string& path, mode_t kind) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// A log is not emptied at its opening: that waits until it is known to be
// no other file of this run and no other run's. An appended log is opened
// for writing only, as a shell's ">>" opens it, so that a log that may be
// written but not read can still be appended to.
// A log that another process holds under a lease is waited for. One that
// is not there is created exclusively, so that `created` tells whether
// this opening made it.
int open_log_fd(const std::string& path, File::Mode mode, bool& created) {
    const int flags = mode == File::Mode::write ? O_WRONLY | O_NOFOLLOW | O_CLOEXEC
                                                : O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    PathAt at;
    at.rest = path;
    for (;;) {
        int fd = open_waiting_for_lease(at, flags, 0666);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = open_waiting_for_lease(at, flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) created = true;
        // Made meanwhile by another: opened as it is, on the next turn.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

int open_list_fd(const std::string& path) {
    PathAt at;
    if (const int e = resolve(path, at)) {
        errno = e;
        return -1;
    }
    return open_for_reading(at);
}

// The last byte of the regular file `log` (open as `fd`, `size` bytes
// long), read through a second descriptor; '\n' when it cannot be read.
char last_byte(const std::string& log, int fd, off_t size) {
    Fd reader(open_fd(log.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat a, b;
    if (reader.get() < 0 || ::fstat(reader.get(), &a) != 0 || ::fstat(fd, &b) != 0 || a.st_dev != b.st_dev ||
        a.st_ino != b.st_ino) {
        return '\n';
    }
    char last;
    return ::pread(reader.get(), &last, 1, size - 1) == 1 ? last : '\n';
}

// Takes the exclusive lock on `fd` once the process that holds it lets it
// go; 0, or an errno. A signal of the run ends the wait with the host's
// "interrupted" error (the caller's descriptor is closed by its owner).
// Between tries the run's signals come only inside ppoll, so one that
// arrives just before a wait still ends it at once.
int wait_for_lock(int fd) {
    sigset_t run_signals, before;
    ::sigemptyset(&run_signals);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&run_signals, s);
    ::sigprocmask(SIG_BLOCK, &run_signals, &before);
    struct Restore {
        const sigset_t& mask;
        ~Restore() { ::sigprocmask(SIG_SETMASK, &mask, nullptr); }
    } restore{before};
    // flock(2) has no timed or signal-safe form: the lock is tried again
    // every few milliseconds.
    const struct timespec pause = {0, 5 * 1000 * 1000};
    for (;;) {
        interrupt::check();
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return errno;
        ::ppoll(nullptr, 0, &pause, &before);
    }
}

}  // namespace

File::File(std::string path, Mode mode, const std::string* list_file, const common::LogWait& wait)
    : path_(std::move(path)),
      name_(quote_path(path_)),
      mode_(mode),
      fd_(mode == Mode::read ? open_list_fd(path_) : open_log_fd(path_, mode, created_)) {
    if (mode == Mode::read) {
        if (closed() || !clear_nonblock(fd_.get())) {
            const int e = errno;
            fd_.close();
            throw_system_error("cannot open " + quote_path(path_) + " for reading", e);
        }
        return;
    }
    open_log(list_file, wait);
}

void File::open_log(const std::string* list_file, const common::LogWait& wait) {
    const std::string what = "cannot open " + quote_path(path_) + " for writing";
    if (closed()) {
        const int e = errno;
        if (e == ELOOP && is_kind(path_, S_IFLNK)) {
            throw HostError(HostError::Kind::system, what + ": it is a symbolic link", e);
        }
        if (e == ENXIO && is_kind(path_, S_IFIFO)) {
            throw HostError(HostError::Kind::system, what + ": it is a named pipe without a reader", e);
        }
        if (e == ENXIO && is_kind(path_, S_IFSOCK)) {
            throw HostError(HostError::Kind::system, what + ": it is a socket", e);
        }
        throw_system_error(what, e);
    }
    const auto fail = [&](const std::string& message, int e) {
        fd_.close();
        throw_system_error(message, e);
    };
    struct stat st;
    if (!clear_nonblock(fd_.get()) || ::fstat(fd_.get(), &st) != 0) fail(what, errno);

    struct stat list;
    if (list_file && ::stat(list_file->c_str(), &list) == 0 && S_ISREG(list.st_mode) && list.st_dev == st.st_dev &&
        list.st_ino == st.st_ino) {
        fd_.close();
        throw HostError(HostError::Kind::system, what + ": it is the list file " + quote_path(*list_file), EINVAL);
    }

    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        // Only a log that is appended to is waited for: one that would be
        // emptied, or read back, is refused.
        if (e == EWOULDBLOCK && wait.wait && mode_ == Mode::append) {
            if (wait.notice) wait.notice("waiting for another run to finish writing to " + quote_path(path_));
            e = wait_for_lock(fd_.get());
        }
        if (e != 0) {
            fd_.close();
            if (e == EWOULDBLOCK) {
                throw HostError(HostError::Kind::system, what + ": another run is writing to it", e);
            }
            throw_system_error("cannot lock " + quote_path(path_), e);
        }
    }
    // A run that made no copy removes a log it created before it lets the
    // lock go: one locked after that removal is opened again.
    struct stat named;
    if (::lstat(path_.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
        created_ = false;
        fd_ = Fd(open_log_fd(path_, mode_, created_));
        return open_log(list_file, wait);
    }

    if (S_ISREG(st.st_mode)) {
        // Emptied only at the first line, or at a close that ends a run
        // without failing: a run that fails before either keeps the log it
        // found.
        empty_pending_ = mode_ == Mode::write;
        // The length is read with the lock held: another run may have
        // appended until it let the lock go.
        if (::fstat(fd_.get(), &st) != 0) fail(what, errno);
        size_ = st.st_size;
        // An earlier log whose last line has no line end (edited by hand)
        // gets one, so that this run's first line stays a line of its own.
        // Written with the first line: a run that writes none leaves the log
        // as it was.
        line_end_pending_ = mode_ == Mode::append && st.st_size > 0 && last_byte(path_, fd_.get(), st.st_size) != '\n';
    }
}

File::File(StandardInput) : name_("standard input"), mode_(Mode::read), fd_(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)) {
    if (closed()) throw_system_error("cannot read standard input", errno);
}

File::~File() { close_quietly(); }

void File::check_open(const char* operation) const {
    if (closed()) throw_system_error(std::string("cannot ") + operation + " " + name_, EBADF);
}

void File::empty_if_pending() {
    if (!empty_pending_) return;
    if (::ftruncate(fd_.get(), 0) != 0) throw_system_error("cannot empty " + quote_path(path_), errno);
    empty_pending_ = false;
    size_ = 0;
}

void File::write(std::string_view bytes) {
    check_open("write to");
    if (mode_ == Mode::read) throw_system_error("cannot write to " + quote_path(path_), EBADF);
    empty_if_pending();
    if (line_end_pending_) {
        line_end_pending_ = false;
        write("\n");
    }
    written_ = true;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // The line is finished even when a signal came: the next safe
            // point sees it.
            if (errno == EINTR) continue;
            const int e = errno;
            if (done > 0 && size_ >= 0 && ::ftruncate(fd_.get(), size_) == 0) ::lseek(fd_.get(), size_, SEEK_SET);
            throw_system_error("cannot write to " + quote_path(path_), e);
        }
        done += static_cast<std::size_t>(n);
    }
    if (size_ >= 0) size_ += static_cast<off_t>(done);
}

std::string File::read_all() {
    check_open("read");
    std::string all;
    // A regular file's size, read first, is what the buffer needs (a file
    // that grows meanwhile is read to its end all the same).
    struct stat st;
    if (::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        all.reserve(static_cast<std::size_t>(st.st_size) + 1);
    }
    char block[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_.get(), block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) {
                interrupt::check();
                continue;
            }
            throw_system_error("cannot read " + name_, errno);
        }
        if (n == 0) break;
        all.append(block, static_cast<std::size_t>(n));
    }
    return all;
}

job::ByteList File::readlines() {
    const std::string all = read_all();
    job::ByteList lines;
    lines.reserve(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) + 1, all.size() + 1);
    std::string line;
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = all.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(std::string_view(all).substr(start));
            break;
        }
        const auto stop = end > start && all[end - 1] == '\r' ? end - 1 : end;
        line.assign(all, start, stop - start);
        line += '\n';
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

job::ByteList File::read_entries() { return common::split_entries(read_all()); }

void File::sync() {
    check_open("sync");
    empty_if_pending();
    if (::fsync(fd_.get()) != 0) throw_system_error("cannot sync " + name_, errno);
}

void File::close() {
    if (closed()) return;
    try {
        empty_if_pending();
    } catch (...) {
        fd_.close();
        throw;
    }
    if (fd_.close() != 0 && errno != EINTR) throw_system_error("cannot close " + name_, errno);
}

bool File::remove_if_unused() noexcept {
    if (written_) return false;
    // A log that was there before is left to its close.
    if (!created_ || closed()) return true;
    // Only the file this opening made: another may have taken the name
    // since.
    struct stat own, named;
    if (::fstat(fd_.get(), &own) == 0 && ::lstat(path_.c_str(), &named) == 0 && own.st_dev == named.st_dev &&
        own.st_ino == named.st_ino) {
        ::unlink(path_.c_str());
    }
    fd_.close();
    return true;
}

void File::close_quietly() noexcept {
    // Closed on the failure path: the log keeps what it held.
    empty_pending_ = false;
    try {
        close();
    } catch (...) {
        // The failure path already carries the run's own error.
    }
}

}  // namespace varnolt::native
