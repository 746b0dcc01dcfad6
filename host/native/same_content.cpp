// The native host's comparison of a source with an earlier copy, and the
// modification time that orders images by time.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>

#include "error.hpp"
#include "fd.hpp"
#include "interrupt.hpp"
#include "native_host.hpp"

namespace varnolt::native {

namespace {

constexpr std::size_t kBlock = 256 * 1024;

// A regular file opened for reading, without waiting on a named pipe or
// acting on a device; -1 otherwise.
// A comparison leaves the access times as they are where the system lets
// it (the files' owner): the first read of a fresh copy would otherwise
// write its inode back.
int open_regular(const char* path, struct stat& st) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int raw = open_fd(path, kFlags | O_NOATIME);
    if (raw < 0 && errno == EPERM) raw = open_fd(path, kFlags);
    Fd fd(raw);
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

bool NativeHost::same_content(const Value& source, const Value& copy) {
    const auto& a = as_bytes(source);
    const auto& b = as_bytes(copy);
    if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) return false;
    struct stat sa, sb;
    Fd fb(open_regular(b.c_str(), sb));
    if (fb.get() < 0) return false;
    Fd fa(open_regular(a.c_str(), sa));
    if (fa.get() < 0 || sa.st_size != sb.st_size) return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    // Read in turns into one buffer kept for the run (a fresh one per image
    // would cost its pages again each time), exactly the size both have: a
    // file that changes meanwhile and reads shorter differs. Not mapped: a
    // file cut short by another program while mapped would end the run by
    // SIGBUS.
    const auto size = static_cast<std::size_t>(sa.st_size);
    if (compare_buffer_.empty()) compare_buffer_.resize(2 * kBlock);
    char* const ba = compare_buffer_.data();
    char* const bb = ba + kBlock;
    for (std::size_t done = 0; done < size;) {
        interrupt::check();
        const std::size_t want = std::min(kBlock, size - done);
        if (read_full(fa.get(), ba, want) != static_cast<ssize_t>(want) ||
            read_full(fb.get(), bb, want) != static_cast<ssize_t>(want) || std::memcmp(ba, bb, want) != 0) {
            return false;
        }
        done += want;
    }
    return true;
}

std::int64_t NativeHost::mtime(const Value& path) const {
    const auto& p = as_bytes(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) throw_system_error("cannot read the time of " + quote_path(p), errno);
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace varnolt::native
