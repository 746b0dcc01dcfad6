// The native host's comparison of a source with an earlier copy, and the
// modification time that orders images by time.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "error.hpp"
#include "fd.hpp"
#include "interrupt.hpp"
#include "native_host.hpp"

namespace varnolt::native {

namespace {

constexpr std::size_t kBlock = 256 * 1024;

// A regular file opened for reading, without waiting on a named pipe or
// acting on a device; -1 otherwise.
int open_regular(const char* path, struct stat& st) {
    Fd fd(open_fd(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return fd.release();
}

// Reads up to `size` bytes, fewer only at the end of the file; -1 on error.
ssize_t read_full(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

bool NativeHost::same_content(const Value& source, const Value& copy) const {
    const auto& a = as_bytes(source);
    const auto& b = as_bytes(copy);
    if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) return false;
    struct stat sa, sb;
    Fd fa(open_regular(a.c_str(), sa));
    if (fa.get() < 0) return false;
    Fd fb(open_regular(b.c_str(), sb));
    if (fb.get() < 0 || sa.st_size != sb.st_size) return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    const auto buffers = std::make_unique<char[]>(2 * kBlock);
    char* const ba = buffers.get();
    char* const bb = ba + kBlock;
    for (;;) {
        interrupt::check();
        const ssize_t na = read_full(fa.get(), ba, kBlock);
        const ssize_t nb = read_full(fb.get(), bb, kBlock);
        if (na < 0 || nb < 0 || na != nb) return false;
        if (na == 0) return true;
        if (std::memcmp(ba, bb, static_cast<std::size_t>(na)) != 0) return false;
    }
}

std::int64_t NativeHost::mtime(const Value& path) const {
    const auto& p = as_bytes(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) throw_system_error("cannot read the time of " + quote_path(p), errno);
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace varnolt::native
