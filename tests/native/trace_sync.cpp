// Loaded into the command with LD_PRELOAD by its tests. The --sync test:
// records the order of fsync(2) calls and of writes to mapping logs, one
// line per call ("fsync PATH", "write PATH") appended to the file
// $VARNOLT_TRACE. The meter's test: a pause of $VARNOLT_CHUNK_PAUSE_MS
// milliseconds after each chunk a copy moves, so that a small copy lasts
// long enough to be shown.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);
using FsyncFn = int (*)(int);

WriteFn real_write() {
    static const auto fn = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
    return fn;
}

std::string path_of(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    return n < 0 ? std::string("?") : std::string(target, static_cast<std::size_t>(n));
}

void record(const char* what, const std::string& path) {
    const char* trace = std::getenv("VARNOLT_TRACE");
    if (trace == nullptr) return;
    const std::string line = std::string(what) + " " + path + "\n";
    const int fd = ::open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    real_write()(fd, line.data(), line.size());
    ::close(fd);
}

void pause_after_chunk() {
    const char* pause = std::getenv("VARNOLT_CHUNK_PAUSE_MS");
    if (pause == nullptr) return;
    const long ms = std::atol(pause);
    const struct timespec t = {ms / 1000, (ms % 1000) * 1000 * 1000};
    ::nanosleep(&t, nullptr);
}

}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<FsyncFn>(::dlsym(RTLD_NEXT, "fsync"));
    record("fsync", path_of(fd));
    return real(fd);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t n) {
    const std::string path = path_of(fd);
    if (path.ends_with("rename.txt")) record("write", path);
    return real_write()(fd, bytes, n);
}

extern "C" ssize_t copy_file_range(int in, off64_t* in_at, int out, off64_t* out_at, size_t n, unsigned flags) {
    using Fn = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned);
    static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "copy_file_range"));
    const ssize_t done = real(in, in_at, out, out_at, n, flags);
    if (done > 0) pause_after_chunk();
    return done;
}

extern "C" ssize_t sendfile(int out, int in, off_t* at, size_t n) {
    using Fn = ssize_t (*)(int, int, off_t*, size_t);
    static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "sendfile"));
    const ssize_t done = real(out, in, at, n);
    if (done > 0) pause_after_chunk();
    return done;
}
