#include "dry_run_host.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "fd.hpp"
#include "posix_path.hpp"

namespace varnolt::native {

namespace {

// One spelling per folder path: repeated separators as one, none at the
// end, "." for the current folder.
std::string folder_key(std::string_view p) {
    std::string key;
    for (const char c : p) {
        if (c == '/' && !key.empty() && key.back() == '/') continue;
        key += c;
    }
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key.empty() ? "." : key;
}

}  // namespace

void DryRunHost::makedirs(const Value& path) {
    const auto& p = as_bytes(path);
    const auto fail = [&](int error_number) { throw_system_error("cannot create folder " + quote_path(p), error_number); };
    if (p.empty()) fail(ENOENT);
    // Every existing folder on the way must be a folder; the first missing
    // one needs a parent that can take a new entry; below it, all is new.
    std::string parent = p.front() == '/' ? "/" : ".";
    bool missing = false;
    for (std::size_t k = 0; k <= p.size();) {
        auto next = p.find('/', k);
        if (next == std::string::npos) next = p.size();
        if (next > k) {
            const std::string q = p.substr(0, next);
            struct stat st;
            if (missing) {
                folders_.insert(folder_key(q));
            } else if (::stat(q.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode)) fail(ENOTDIR);
                parent = q;
            } else if (errno == ENOENT) {
                if (::access(parent.c_str(), W_OK | X_OK) != 0) fail(errno);
                missing = true;
                folders_.insert(folder_key(q));
            } else {
                fail(errno);
            }
        }
        k = next + 1;
    }
}

Value DryRunHost::listdir(const Value& path) {
    const auto key = folder_key(as_bytes(path));
    if (!folders_.contains(key)) return NativeHost::listdir(path);
    // A folder the run would have created holds only what it would have
    // written there before the listing: the mapping log.
    auto names = std::make_shared<std::vector<std::string>>();
    for (const auto& f : files_) {
        auto [head, tail] = posix_path::split(f);
        if (folder_key(head) == key) names->push_back(tail);
    }
    return names;
}

Value DryRunHost::open(const Value& path, Text mode) {
    if (mode != Text::write_mode) return NativeHost::open(path, mode);
    const auto& p = as_bytes(path);
    const std::string what = "cannot open " + quote_path(p) + " for writing";
    const auto fail = [&](int error_number) { throw_system_error(what, error_number); };
    // The mapping log's own checks, in their order: not through a symbolic
    // link, a file that can be written (or a folder that can take it), not
    // the list file, not locked by another run.
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        throw HostError(HostError::Kind::system, what + ": it is a symbolic link", ELOOP);
    }
    if (::stat(p.c_str(), &st) != 0) {
        if (errno != ENOENT) fail(errno);
        const auto parent = folder_key(posix_path::split(p).first);
        if (!folders_.contains(parent) && ::access(parent.c_str(), W_OK | X_OK) != 0) fail(errno);
    } else {
        if (S_ISDIR(st.st_mode)) fail(EISDIR);
        if (::access(p.c_str(), W_OK) != 0) fail(errno);
        const Value* source = names().find(Name::from_dir);
        const auto* list_file = source ? std::get_if<Bytes>(source) : nullptr;
        struct stat list;
        if (list_file && ::stat(list_file->c_str(), &list) == 0 && S_ISREG(list.st_mode) &&
            list.st_dev == st.st_dev && list.st_ino == st.st_ino) {
            throw HostError(HostError::Kind::system, what + ": it is the list file " + quote_path(*list_file), EINVAL);
        }
        // A lock taken and let go on a descriptor opened for reading.
        if (S_ISREG(st.st_mode)) {
            Fd probe(open_fd(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (probe.get() >= 0 && ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                throw HostError(HostError::Kind::system, what + ": another run is writing to it", EWOULDBLOCK);
            }
        }
    }
    files_.insert(p);
    return p;
}

void DryRunHost::write(const Value& file, const Value& bytes) {
    if (!std::holds_alternative<Bytes>(file)) NativeHost::write(file, bytes);
}

void DryRunHost::close(const Value& file) {
    if (!std::holds_alternative<Bytes>(file)) NativeHost::close(file);
}

bool DryRunHost::copy_new(const Value& from, const Value& to, bool last) {
    const auto& src = as_bytes(from);
    const auto& dst = as_bytes(to);
    const auto fail = [&](int error_number) {
        throw_system_error("cannot copy " + quote_path(src) + " to " + quote_path(dst), error_number);
    };
    // The source is checked and opened as for the copy; opening it without
    // reading changes nothing.
    struct stat st;
    Fd in(open_source(src, dst, st));

    struct stat taken;
    if (files_.contains(dst) || ::lstat(dst.c_str(), &taken) == 0) {
        if (!last) return false;
        fail(EEXIST);
    }
    files_.insert(dst);
    count_copy(st.st_size);
    last_from_ = src;
    last_to_ = dst;
    return true;
}

void DryRunHost::print_line(const Value&) {
    // In place of the new name, which a real run draws afresh: the folder.
    std::string folder = posix_path::split(last_to_).first;
    if (folder.empty()) folder.push_back('.');
    if (!folder.ends_with('/')) folder.push_back('/');
    const Int position = as_int(names().at(Name::i)) + 1;
    const Int num = as_int(names().at(Name::num));
    // Built piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // string replacements here.
    std::string line = std::to_string(position);
    line += '/';
    line += std::to_string(num);
    line += ' ';
    line += last_from_;
    line += " -> ";
    line += folder;
    NativeHost::print_line(line);
}

}  // namespace varnolt::native
