#include "native_host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/common/quote.hpp"

#include "copy_range.hpp"
#include "fd.hpp"
#include "interrupt.hpp"
#include "open_at.hpp"
#include "posix_path.hpp"
#include "tree.hpp"

namespace varnolt::native {

namespace fs = std::filesystem;

namespace {

// The command's copy: a signal of the run stops it between chunks.
class CommandCopy final : public Blocking {
public:
    bool proceed() override { return interrupt::pending() == 0; }
};

// What a file that is not a regular one is, for messages; nullptr for a
// regular file.
const char* special_kind(mode_t mode) {
    if (S_ISREG(mode)) return nullptr;
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

// Has the folder `dir` (the current one when empty) reach stable storage.
// Returns 0 or an errno.
int fsync_folder(const std::string& dir) {
    Fd folder(open_fd(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || ::fsync(folder.get()) != 0) return errno;
    return 0;
}

}  // namespace

NativeHost::NativeHost(std::vector<std::string> argv, UuidSource& uuids, Writer& out, RunSettings settings)
    : BasicHost(std::move(argv), uuids, std::move(settings)), out_(out) {
    // The process's file-creation mask, read once; it decides whether a copy
    // needs its own chmod to get the source's permission bits.
    umask_ = ::umask(0);
    ::umask(umask_);
}

void NativeHost::bind(Name n, Value v) {
    interrupt::check();
    ns_.bind(n, std::move(v));
}

bool NativeHost::exists(const Value& path) const {
    struct stat st;
    return ::stat(as_bytes(path).c_str(), &st) == 0;
}

bool NativeHost::isfile(const Value& path) const {
    struct stat st;
    return ::stat(as_bytes(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void NativeHost::makedirs(const Value& path) const {
    const auto& p = as_bytes(path);
    // An empty path names no folder, as for the interpreter.
    if (p.empty()) throw_system_error("cannot create folder ''", ENOENT);
    // The folders that are missing, the deepest first: with --sync, each
    // one's entry in its parent is made durable after the creation.
    std::vector<std::string> missing;
    if (settings_.write.sync) {
        for (std::string q = p; !q.empty() && !exists(q);) {
            missing.push_back(q);
            auto head = posix_path::split(q).first;
            while (head.size() > 1 && head.back() == '/') head.pop_back();
            if (head == q) break;
            q = std::move(head);
        }
    }
    std::error_code ec;
    fs::create_directories(fs::path(p), ec);
    if (ec) throw_system_error("cannot create folder " + quote_path(p), ec.value());
    for (const auto& q : missing) sync_folder(posix_path::split(q).first, "cannot create folder " + quote_path(p));
}

Value NativeHost::join(const Value& a, const Value& b) const {
    return posix_path::join(as_bytes(a), as_bytes(b));
}

std::pair<Value, Value> NativeHost::split(const Value& path) const {
    auto [head, tail] = posix_path::split(as_bytes(path));
    return {std::move(head), std::move(tail)};
}

std::pair<Value, Value> NativeHost::splitext(const Value& path) const {
    auto [root, ext] = posix_path::splitext(as_bytes(path));
    return {std::move(root), std::move(ext)};
}

Value NativeHost::listdir(const Value& path) {
    const auto& p = as_bytes(path);
    auto names = std::make_shared<std::vector<std::string>>();
    std::error_code ec;
    // Entries come in the file system's own order, without "." and "..".
    for (fs::directory_iterator it(fs::path(p), ec), end; !ec && it != end; it.increment(ec)) {
        interrupt::check();
        names->push_back(it->path().filename().native());
    }
    if (ec) throw_system_error("cannot list folder " + quote_path(p), ec.value());
    return names;
}

Value NativeHost::listdir_tree(const Value& path) const {
    return std::make_shared<std::vector<std::string>>(list_tree(as_bytes(path)));
}

Value NativeHost::open(const Value& path, Text mode) const {
    if (mode == Text::read_mode) return std::make_shared<File>(as_bytes(path), File::Mode::read);
    // The mapping log must not be the list file the source names, nor the
    // file behind standard input when the list comes from there.
    const Value* source = ns_.find(Name::from_dir);
    static const Bytes standard_input = "/dev/stdin";
    const auto* list_file = settings_.list_from_standard_input ? &standard_input
                            : source                           ? std::get_if<Bytes>(source)
                                                               : nullptr;
    return std::make_shared<File>(as_bytes(path), mode == Text::append_mode ? File::Mode::append : File::Mode::write,
                                  list_file);
}

void NativeHost::close(const Value& file) const {
    const auto& f = as_file(file);
    if (!settings_.write.sync || !is_log(f) || f->closed()) return f->close();
    f->sync();
    f->close();
    sync_folder(posix_path::split(f->path()).first, "cannot sync the folder of " + quote_path(f->path()));
}

Value NativeHost::open_standard_input() const { return std::make_shared<File>(File::StandardInput{}); }

Value NativeHost::read_entries(const Value& file) const {
    return std::make_shared<std::vector<std::string>>(as_file(file)->read_entries());
}

void NativeHost::sync_folder(const std::string& dir, const std::string& what) {
    if (const int e = fsync_folder(dir); e != 0) throw_system_error(what, e);
}

int NativeHost::finish_copy(int out, const struct stat& st, const Bytes& dst) const {
    if (settings_.write.preserve_times) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0) return errno;
    }
    if (settings_.write.sync) {
        if (::fsync(out) != 0) return errno;
        // The copy's entry in its folder, without which a crash could lose
        // the synced content.
        return fsync_folder(posix_path::split(dst).first);
    }
    return 0;
}

int NativeHost::open_source(const Bytes& src, const Bytes& dst, struct stat& st) {
    const auto fail = [&](int error_number) {
        throw_system_error("cannot copy " + quote_path(src) + " to " + quote_path(dst), error_number);
    };

    // A list-file line may hold a NUL byte: such a path names no file, and
    // the part before the NUL must not be copied in its place.
    if (src.find('\0') != std::string::npos) {
        throw HostError(HostError::Kind::wrong_type,
                        "cannot copy " + quote_path(src) + " to " + quote_path(dst) + ": embedded null byte");
    }
    // The type is known before anything is opened: opening a named pipe
    // waits for a writer, and opening a device may act on it.
    const auto refuse = [&](mode_t mode) {
        if (S_ISDIR(mode)) fail(EISDIR);
        throw HostError(HostError::Kind::system,
                        "cannot copy " + quote_path(src) + " to " + quote_path(dst) + ": it is " + special_kind(mode),
                        EINVAL);
    };
    // A path below a tree deeper than PATH_MAX is reached folder by folder.
    PathAt at;
    if (const int e = resolve(src, at)) fail(e);
    if (::fstatat(at.dir(), at.name(), &st, 0) != 0) fail(errno);
    if (!S_ISREG(st.st_mode)) refuse(st.st_mode);
    // Replaced meanwhile by a named pipe, it still opens at once.
    Fd in(open_for_reading(at));
    if (in.get() < 0) fail(errno);
    if (::fstat(in.get(), &st) != 0) fail(errno);
    if (!S_ISREG(st.st_mode)) refuse(st.st_mode);
    return in.release();
}

bool NativeHost::copy_new(const Value& from, const Value& to, bool last) {
    const auto& src = as_bytes(from);
    const auto& dst = as_bytes(to);
    const auto fail = [&](int error_number) {
        throw_system_error("cannot copy " + quote_path(src) + " to " + quote_path(dst), error_number);
    };
    struct stat st;
    Fd in(open_source(src, dst, st));

    // O_EXCL: the test that the name is free and the creation are one step.
    const mode_t bits = st.st_mode & 07777;
    Fd out(open_fd(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits & 0777));
    if (out.get() < 0) {
        if (errno == EEXIST && !last) return false;
        fail(errno);
    }
    // From here on the file is ours: a failure removes it again. An empty
    // source (which may be a file of /proc) goes straight to sendfile.
    CopyRange how;
    how.range = st.st_size > 0 && std::find(no_copy_range_.begin(), no_copy_range_.end(), st.st_dev) ==
                                      no_copy_range_.end();
    const bool tried_range = how.range;
    CommandCopy copying;
    int error_number = copy_to_end(in.get(), out.get(), how, copying);
    const std::int64_t copied = how.done;
    // The destination folder stays the same for the whole run: a source
    // device that copy_file_range refused once is not asked again.
    if (tried_range && !how.range) no_copy_range_.push_back(st.st_dev);
    if (error_number == 0 && (bits & (07000 | umask_)) != 0 && ::fchmod(out.get(), bits) != 0) {
        error_number = errno;
    }
    if (error_number == 0) error_number = finish_copy(out.get(), st, dst);
    if (out.close() != 0 && error_number == 0 && errno != EINTR) error_number = errno;
    if (error_number != 0) {
        ::unlink(dst.c_str());
        if (error_number == kCopyStopped) interrupt::check();
        fail(error_number);
    }
    count_copy(copied);
    return true;
}

void NativeHost::print_line(const Value& line) {
    if (settings_.quiet) return;
    out_.write(settings_.output_to_terminal ? common::printable_on_terminal(as_bytes(line)) : as_bytes(line));
    out_.write("\n");
}

}  // namespace varnolt::native
