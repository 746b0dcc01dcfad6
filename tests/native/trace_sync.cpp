// Loaded into the command with LD_PRELOAD by the --sync test: records the
// order of fsync(2) calls and of writes to mapping logs, one line per call
// ("fsync PATH", "write PATH") appended to the file $VARNOLT_TRACE.
#include <dlfcn.h>
#include <fcntl.h>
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
