// The native host's checks for a dry run: what the system would refuse
// first, found without writing anything.
#include "dry_run_host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fd.hpp"
#include "posix_path.hpp"

namespace varnolt::native {

std::string NativeHost::folder_key(std::string_view p) {
    // Repeated separators as one, none at the end, "." for the current
    // folder.
    std::string key;
    for (const char c : p) {
        if (c == '/' && !key.empty() && key.back() == '/') continue;
        key += c;
    }
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key.empty() ? "." : key;
}

std::pair<std::string, std::string> NativeHost::path_split(const std::string& p) { return posix_path::split(p); }

namespace {

// Whether /proc/locks shows an flock(2) lock, shared or exclusive, on the
// file `st` describes. Reading the table takes no lock itself; without
// /proc nothing is found.
bool flock_held(const struct stat& st) {
    std::FILE* table = std::fopen("/proc/locks", "re");
    if (table == nullptr) return false;
    bool held = false;
    char line[256];
    while (!held && std::fgets(line, sizeof line, table) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a process
        // waiting for a lock has "->" before its kind.
        char kind[16], dev_ino[64];
        unsigned major_number, minor_number;
        unsigned long inode;
        if (std::sscanf(line, "%*s %15s %*s %*s %*s %63s", kind, dev_ino) == 2 && std::strcmp(kind, "FLOCK") == 0 &&
            std::sscanf(dev_ino, "%x:%x:%lu", &major_number, &minor_number, &inode) == 3) {
            held = major_number == major(st.st_dev) && minor_number == minor(st.st_dev) && inode == st.st_ino;
        }
    }
    std::fclose(table);
    return held;
}

}  // namespace

void NativeHost::check_log(const Bytes& p, bool parent_made) const {
    const std::string what = "cannot open " + quote_path(p) + " for writing";
    const auto fail = [&](int error_number) { throw_system_error(what, error_number); };
    // The mapping log's own checks, in their order: not through a symbolic
    // link, a file that can be written (or a folder that can take it), a
    // named pipe only with a reader, not the list file, not locked by
    // another run.
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        throw HostError(HostError::Kind::system, what + ": it is a symbolic link", ELOOP);
    }
    if (::stat(p.c_str(), &st) != 0) {
        if (errno != ENOENT) fail(errno);
        const auto parent = folder_key(posix_path::split(p).first);
        if (!parent_made && ::access(parent.c_str(), W_OK | X_OK) != 0) fail(errno);
        return;
    }
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    if (::access(p.c_str(), W_OK) != 0) fail(errno);
    if (S_ISSOCK(st.st_mode)) throw HostError(HostError::Kind::system, what + ": it is a socket", ENXIO);
    if (S_ISFIFO(st.st_mode)) {
        // Opened without waiting, as the run opens it, and closed at once:
        // without a reader that fails; a reader sees its end of file, as
        // after the run.
        Fd probe(open_fd(p.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (probe.get() < 0 && errno == ENXIO) {
            throw HostError(HostError::Kind::system, what + ": it is a named pipe without a reader", ENXIO);
        }
    }
    // The list file, or the file behind standard input, as the run's open
    // checks it.
    const std::string* list_file = this->list_file();
    struct stat list;
    if (list_file && ::stat(list_file->c_str(), &list) == 0 && S_ISREG(list.st_mode) && list.st_dev == st.st_dev &&
        list.st_ino == st.st_ino) {
        throw HostError(HostError::Kind::system, what + ": it is the list file " + quote_path(*list_file), EINVAL);
    }
    // Another run's lock, looked up without taking it even for a moment:
    // a real run starting meanwhile must not find it taken. A run that
    // would wait for it (-a) is not refused.
    if (!settings_.log_wait.wait && S_ISREG(st.st_mode) && flock_held(st)) {
        throw HostError(HostError::Kind::system, what + ": another run is writing to it", EWOULDBLOCK);
    }
}

std::optional<std::string> NativeHost::name_in_listing(const Bytes& folder, const Bytes& file, bool recursive) {
    struct stat root, st;
    if (::stat(folder.c_str(), &root) != 0) return std::nullopt;
    auto [head, rel] = posix_path::split(file);
    for (;;) {
        const std::string dir = folder_key(head);
        if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
        if (st.st_dev == root.st_dev && st.st_ino == root.st_ino) return rel;
        // A recursive listing enters subfolders, but not links to folders.
        if (!recursive || ::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        auto [up, name] = posix_path::split(dir);
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        rel = name + '/' + rel;
        head = up;
    }
}

std::int64_t NativeHost::source_size(const Bytes& src, const Bytes& dst) {
    struct stat st;
    Fd in(open_source(src, dst, st));
    return st.st_size;
}

bool NativeHost::on_disk(const Bytes& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void NativeHost::fail_taken(const Bytes& src, const Bytes& dst) {
    throw_system_error("cannot copy " + quote_path(src) + " to " + quote_path(dst), EEXIST);
}

}  // namespace varnolt::native
