// The native host's comparison of sources with earlier copies, and the
// modification time that orders images by time.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "error.hpp"
#include "fd.hpp"
#include "interrupt.hpp"
#include "native_host.hpp"

namespace varnolt::native {

namespace {

constexpr std::size_t kBlock = 64 * 1024;

// A regular file opened for reading, without waiting on a named pipe or
// acting on a device: its type is read by stat (`own`: lstat, the path
// itself must be the regular file, not a link to one) before it is opened,
// and the file opened must be the one looked at. -1 otherwise.
// A comparison leaves the access times as they are where the system lets
// it (the files' owner): the first read of a fresh copy would otherwise
// write its inode back.
int open_regular(const char* path, struct stat& st, bool own = false) {
    struct stat before;
    if ((own ? ::lstat(path, &before) : ::stat(path, &before)) != 0 || !S_ISREG(before.st_mode)) return -1;
    const int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (own ? O_NOFOLLOW : 0);
    int raw = open_fd(path, kFlags | O_NOATIME);
    if (raw < 0 && errno == EPERM) raw = open_fd(path, kFlags);
    Fd fd(raw);
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev ||
        st.st_ino != before.st_ino) {
        return -1;
    }
    return fd.release();
}

// Reads up to `size` bytes at `offset`, fewer only at the end of the
// file; -1 on error.
ssize_t read_full(int fd, char* buffer, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}


// Whether the regular file `b` (a copy of its own: not a link, not `a`
// itself) has the size and bytes of the regular file `a`, as `compare`
// tells, read in turns into `buffer` (2 * kBlock bytes), exactly the size
// both have: a file that changes meanwhile and reads shorter differs. Not
// mapped: a file cut short by another program while mapped would end the
// run by SIGBUS. `stop` ends the comparison early (as different).
template <class Stop>
bool same_bytes(const std::string& a, const std::string& b, job::Compare compare, char* buffer, Stop&& stop) {
    if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) return false;
    struct stat sa, sb;
    Fd fb(open_regular(b.c_str(), sb, true));
    if (fb.get() < 0) return false;
    Fd fa(open_regular(a.c_str(), sa));
    if (fa.get() < 0 || sa.st_size != sb.st_size) return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return false;
    const auto size = static_cast<std::size_t>(sa.st_size);
    char* const ba = buffer;
    char* const bb = buffer + kBlock;
    // The stretch [from, to) of both files.
    const auto same_stretch = [&](std::size_t from, std::size_t to) {
        for (std::size_t done = from; done < to;) {
            if (stop()) return false;
            const std::size_t want = std::min(kBlock, to - done);
            const auto at = static_cast<off_t>(done);
            if (read_full(fa.get(), ba, want, at) != static_cast<ssize_t>(want) ||
                read_full(fb.get(), bb, want, at) != static_cast<ssize_t>(want) || std::memcmp(ba, bb, want) != 0) {
                return false;
            }
            done += want;
        }
        return true;
    };
    const bool same_time = sa.st_mtim.tv_sec == sb.st_mtim.tv_sec && sa.st_mtim.tv_nsec == sb.st_mtim.tv_nsec;
    if (compare == job::Compare::every_byte || !same_time || size <= 2 * job::kEdgeBytes) {
        return same_stretch(0, size);
    }
    return same_stretch(0, job::kEdgeBytes) && same_stretch(size - job::kEdgeBytes, size);
}

// Threads that compare at once, this one included: reading files in the
// page cache is bound by the processor, one file pair each. Helpers are
// started only once this run's comparisons have taken kAloneFor on this
// thread with pairs left (many or large files, a slow device); a few
// small files are compared before a thread would start. Their stacks are small: a comparison's buffer is on
// the heap.
constexpr std::size_t kCompareThreads = 4;
constexpr auto kAloneFor = std::chrono::milliseconds(20);
constexpr std::size_t kHelperStack = 256 * 1024;

// A thread with a small stack running `work`, joined when it goes.
class Helper {
public:
    explicit Helper(const std::function<void()>& work) : work_(work) {
        pthread_attr_t attr;
        if (::pthread_attr_init(&attr) != 0) return;
        ::pthread_attr_setstacksize(&attr, kHelperStack);
        started_ = ::pthread_create(&thread_, &attr, &Helper::run, this) == 0;
        ::pthread_attr_destroy(&attr);
    }
    ~Helper() {
        if (started_) ::pthread_join(thread_, nullptr);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

private:
    static void* run(void* self) {
        try {
            static_cast<Helper*>(self)->work_();
        } catch (...) {
            // No memory for its buffer: the other threads do the rest.
        }
        return nullptr;
    }
    const std::function<void()>& work_;
    pthread_t thread_{};
    bool started_ = false;
};

}  // namespace

std::vector<bool> NativeHost::same_contents(const std::vector<std::pair<Value, Value>>& pairs,
                                            job::Compare compare) const {
    std::vector<char> same(pairs.size(), 0);
    std::atomic<std::size_t> next{0};
    // Set by this thread when a signal came; the others see it here.
    std::atomic<bool> stopped{false};
    // Each thread's buffer: this one's, and the helpers' in one block
    // allocated here, so that the helpers allocate nothing of their own.
    const auto work = [&](bool main, char* buffer, auto&& after_each) {
        const auto stop = [&] {
            if (main && interrupt::pending() != 0) stopped = true;
            return stopped.load();
        };
        for (std::size_t k; !stop() && (k = next++) < pairs.size();) {
            same[k] = same_bytes(as_bytes(pairs[k].first), as_bytes(pairs[k].second), compare, buffer, stop)
                          ? 1
                          : 0;
            after_each();
        }
    };
    const auto own = std::make_unique_for_overwrite<char[]>(2 * kBlock);
    std::unique_ptr<char[]> theirs;
    std::atomic<std::size_t> taken{0};
    const std::function<void()> helping = [&] { work(false, theirs.get() + 2 * kBlock * taken++, [] {}); };
    std::vector<std::unique_ptr<Helper>> helpers;
    const auto start = std::chrono::steady_clock::now();
    const auto alone_for = [&] { return compared_for_ + (std::chrono::steady_clock::now() - start); };
    work(true, own.get(), [&] {
        if (!helpers.empty() || pairs.size() - std::min(pairs.size(), next.load()) < 2 || alone_for() < kAloneFor) {
            return;
        }
        theirs = std::make_unique_for_overwrite<char[]>(2 * kBlock * (kCompareThreads - 1));
        for (std::size_t t = 1; t < kCompareThreads; ++t) helpers.push_back(std::make_unique<Helper>(helping));
    });
    helpers.clear();
    compared_for_ = alone_for();
    interrupt::check();
    return {same.begin(), same.end()};
}

std::int64_t NativeHost::mtime(const Value& path) const {
    const auto& p = as_bytes(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) throw_system_error("cannot read the time of " + quote_path(p), errno);
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace varnolt::native
