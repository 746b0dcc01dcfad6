// The content copy and the lease wait that the command and the module
// share: copy_file_range first, then sendfile, then read and write, and an
// opening that waits for another's lease. The caller says what happens
// around each blocking call and between chunks (the module lets the
// interpreter's other threads run meanwhile and runs its signal handlers
// between chunks; the command looks at its interruption flag).
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace varnolt::native {

// What a caller does around the blocking calls of a copy or a wait.
class Blocking {
public:
    // Before and after each blocking system call: nothing the caller holds
    // (an interpreter's lock) may be touched in between.
    virtual void leave() noexcept {}
    virtual void enter() noexcept {}
    // Between chunks and after an interrupted call, outside leave/enter:
    // false stops the copy or the wait (a signal was received).
    virtual bool proceed() { return true; }
    // After each chunk, outside leave/enter: `done` bytes copied so far.
    virtual void copied(std::int64_t /*done*/) {}

protected:
    ~Blocking() = default;
};

// How a copy goes, and what it learned on its way.
struct CopyRange {
    enum class Method { range, sendfile, read_write };

    // Whether to try copy_file_range first (false for a source device that
    // refused it before); set to false when this copy finds it refused for
    // these two files (another file system, no such call: EXDEV, ENOSYS,
    // EOPNOTSUPP, EINVAL), so that the caller need not ask again.
    bool range = true;
    // Whether a failure after bytes were copied goes on by read and write
    // from where the kernel's copy stopped (the errors are then those of
    // read and write), instead of ending the copy.
    bool read_after_failure = false;

    // After the copy: the bytes copied, the method last used, and for a
    // sendfile that gave up at the start, its errno (0 otherwise).
    std::int64_t done = 0;
    Method method = Method::range;
    int sendfile_refused = 0;
};

// What copy_to_end returns when `proceed` stopped it.
constexpr int kCopyStopped = -1;

// Copies from `in`'s offset to its end into `out` at its offset, in chunks
// of 1 MiB (the source's size is only a hint: a file of /proc or /sys, of a
// camera's file system or one that grows meanwhile has content beyond it,
// so the copy goes on until the system says end of file). A method that
// fails at the very start with anything but ENOSPC, or copy_file_range
// finding no content at the start (it stops at the size the file system
// records), hands over to the next. Returns 0, an errno, or kCopyStopped.
int copy_to_end(int in, int out, CopyRange& how, Blocking& blocking);

// openat(2) of `name` in the folder `dir` with `flags` and O_NONBLOCK, so
// that a named pipe cannot make it wait. A file that another process holds
// under a lease (a file server's oplock or delegation) refuses such an
// opening with EWOULDBLOCK: then the name is taken without being opened
// (O_PATH waits for nothing, and a symbolic link stays one where `flags`
// have O_NOFOLLOW), and only when it is a regular file is it opened through
// that descriptor, tried again every few milliseconds until the lease is
// broken. Returns the descriptor (which may have O_NONBLOCK set) or -1 with
// errno set: EINTR when `proceed` stopped the wait.
int open_waiting_for_lease(int dir, const char* name, int flags, mode_t mode, Blocking& blocking);

// A copy written unnamed in its folder and named only once it is complete,
// so that a process killed meanwhile leaves nothing under the name.
struct Unnamed {
    // Whether this process can name an unnamed file at all: through
    // /proc/self/fd, or by its descriptor as root (checked once).
    static bool can_link();
    // The folder of `path` ("." for a bare name); the second form into
    // `folder`, whose buffer serves again.
    static std::string folder_of(const std::string& path);
    static void folder_of(const std::string& path, std::string& folder);
    // A file without a name in `folder`, open for writing (O_TMPFILE, mode
    // `mode` less the umask); -1 with errno set: EOPNOTSUPP, EISDIR or
    // EINVAL where the file system or the kernel has none (see refused).
    static int open(const std::string& folder, mode_t mode, Blocking& blocking);
    static bool refused(int e) { return e == EOPNOTSUPP || e == EISDIR || e == EINVAL; }
    // Gives the unnamed file `fd` the name `path`, never replacing a file
    // (EEXIST when it is taken): by its descriptor where the system lets
    // this process (root, or Linux 6.10 and later for a file it opened),
    // else through /proc/self/fd, which costs a path walk in /proc. 0, or
    // -1 with errno set.
    int link(int fd, const char* path, Blocking& blocking);

private:
    int by_fd_ = -1;  // whether linking by descriptor works (-1: not known yet)
};

}  // namespace varnolt::native
