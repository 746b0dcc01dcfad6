#include "native_host.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "copy_range.hpp"
#include "fd.hpp"
#include "host/common/quote.hpp"
#include "interrupt.hpp"
#include "open_at.hpp"
#include "posix_path.hpp"
#include "tree.hpp"

namespace varnolt::native {

namespace {

// The command's copy: a signal of the run stops it between chunks.
class CommandCopy final : public Blocking {
public:
    CommandCopy() = default;
    // Each chunk told to `shown`.
    explicit CommandCopy(const common::CopyShown* shown) : shown_(shown) {}
    bool proceed() override { return interrupt::pending() == 0; }
    void copied(std::int64_t done) override {
        if (shown_) shown_->advance(done);
    }

private:
    const common::CopyShown* shown_ = nullptr;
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
    BasicHost::bind(n, std::move(v));
}

bool NativeHost::exists(const Value& path) const {
    const auto& p = as_bytes(path);
    // The destination, once found, is held: a run beside this one that
    // made it and takes it back leaves it while this run uses it.
    const Value* to_dir = ns_.find(Name::to_dir);
    const bool destination = to_dir && std::holds_alternative<Bytes>(*to_dir) && std::get<Bytes>(*to_dir) == p;
    for (;;) {
        struct stat st;
        if (::stat(p.c_str(), &st) != 0) return false;
        if (!destination || !S_ISDIR(st.st_mode) || hold_folder(p)) return true;
        // Taken back between the look and the lock: looked at again.
    }
}

bool NativeHost::hold_folder(const std::string& q) const {
    Fd folder(open_fd(q.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be read is used unheld, as before.
    if (folder.get() < 0) return errno != ENOENT;
    // The take-back holds its exclusive lock only for one rmdir: the wait
    // is short, and a signal of the run still ends it. A file system
    // without flock(2), or a lock some other program keeps (half a second
    // of tries), leaves the folder unheld.
    const struct timespec pause = {0, 2 * 1000 * 1000};
    for (int tries = 0; ::flock(folder.get(), LOCK_SH | LOCK_NB) != 0; ++tries) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || tries == 200) return true;
        interrupt::check();
        ::nanosleep(&pause, nullptr);
    }
    // Locked only once it could have been removed: it counts when it is
    // still the folder at its path.
    struct stat own, named;
    if (::fstat(folder.get(), &own) != 0 || ::stat(q.c_str(), &named) != 0 || own.st_dev != named.st_dev ||
        own.st_ino != named.st_ino) {
        return false;
    }
    for (const auto& h : held_) {
        if (h.dev == own.st_dev && h.ino == own.st_ino) return true;
    }
    held_.push_back({std::move(folder), own.st_dev, own.st_ino});
    return true;
}

bool NativeHost::isfile(const Value& path) const {
    struct stat st;
    return ::stat(as_bytes(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The one plan of makedirs: the folders it creates, parents first, with
// the first error that can be known before creating any; the run carries
// it out, a dry run records it.
std::vector<std::string> NativeHost::folders_to_make(const Bytes& p) const {
    const auto fail = [&](int error_number) {
        throw_system_error("cannot create folder " + quote_path(p), error_number);
    };
    if (p.empty()) fail(ENOENT);
    // Every existing folder on the way must be a folder; the first missing
    // one needs a parent that can take a new entry; below it, all is new.
    std::vector<std::string> made;
    std::string parent = p.front() == '/' ? "/" : ".";
    bool missing = false;
    for (std::size_t k = 0; k <= p.size();) {
        auto next = p.find('/', k);
        if (next == std::string::npos) next = p.size();
        if (next > k) {
            const std::string q = p.substr(0, next);
            struct stat st;
            if (missing) {
                made.push_back(q);
            } else if (::stat(q.c_str(), &st) == 0) {
                // The folder itself, when another process put a file there
                // meanwhile, is taken as mkdir would find it.
                if (!S_ISDIR(st.st_mode)) fail(p.find_first_not_of('/', next) == std::string::npos ? EEXIST : ENOTDIR);
                parent = q;
            } else if (errno == ENOENT) {
                if (::lstat(q.c_str(), &st) == 0) {
                    // Another process may have made the folder just now;
                    // otherwise a symbolic link that leads nowhere takes
                    // the name: the folder cannot be made there.
                    if (::stat(q.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail(EEXIST);
                    parent = q;
                } else {
                    if (::access(parent.c_str(), W_OK | X_OK) != 0) fail(errno);
                    missing = true;
                    made.push_back(q);
                }
            } else {
                fail(errno);
            }
        }
        k = next + 1;
    }
    return made;
}

void NativeHost::makedirs(const Value& path) {
    const auto& p = as_bytes(path);
    const std::string what = "cannot create folder " + quote_path(p);
    const auto plan = folders_to_make(p);
    // Every folder on the way, there before or made, is held once it is
    // there (see hold_folder).
    for (std::size_t k = 0; k <= p.size();) {
        auto next = p.find('/', k);
        if (next == std::string::npos) next = p.size();
        const std::string q = p.substr(0, next);
        k = next + 1;
        if (q.empty() || q.back() == '/') continue;
        for (bool make = std::find(plan.begin(), plan.end(), q) != plan.end();; make = true) {
            // As mkdir -p: a folder that another process makes meanwhile,
            // on the way or at the path itself, is as good as one made here
            // (repeated or ".." parts name one that is there already); a
            // file, or a link that leads to no folder, is refused.
            if (make && ::mkdir(q.c_str(), 0777) != 0) {
                const int e = errno;
                struct stat st;
                if (e != EEXIST || ::stat(q.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw_system_error(what, e);
            } else if (make) {
                made_.push_back(q);
                // With --sync, each new folder's entry in its parent is
                // made durable.
                if (settings_.write.sync) sync_folder(posix_path::split(q).first, what);
            }
            // One that a run beside this one took back meanwhile is made
            // again.
            if (hold_folder(q)) break;
        }
    }
}

Value NativeHost::join(const Value& a, const Value& b) const {
    Bytes out = take(as_bytes(a).size() + 1 + as_bytes(b).size());
    posix_path::join(as_bytes(a), as_bytes(b), out);
    return out;
}

std::pair<Value, Value> NativeHost::split(const Value& path) const {
    const auto [head, tail] = posix_path::split_views(as_bytes(path));
    return {take(head), take(tail)};
}

std::pair<Value, Value> NativeHost::splitext(const Value& path) const {
    const auto [root, ext] = posix_path::splitext_views(as_bytes(path));
    return {take(root), take(ext)};
}

Value NativeHost::listdir(const Value& path) {
    const auto& p = as_bytes(path);
    auto names = std::make_shared<job::ByteList>();
    const auto fail = [&](int e) { throw_system_error("cannot list folder " + quote_path(p), e); };
    // Entries come in the file system's own order, without "." and "..",
    // each name copied once, into the list.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(p.c_str()), &::closedir);
    if (!dir) fail(errno);
    for (;;) {
        interrupt::check();
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) fail(errno);
            break;
        }
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names->push_back(name);
    }
    return names;
}

Value NativeHost::listdir_tree(const Value& path, const Value& skip, bool enter_hidden) const {
    return std::make_shared<job::ByteList>(list_tree(as_bytes(path), as_bytes(skip), enter_hidden));
}

bool NativeHost::same_file(const Value& a, const Value& b) const {
    struct stat sa, sb;
    return ::stat(as_bytes(a).c_str(), &sa) == 0 && ::stat(as_bytes(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void NativeHost::remove_quietly(Name n) noexcept {
    if (const Value* v = ns_.find(n)) {
        if (const auto* path = std::get_if<Bytes>(v)) ::unlink(path->c_str());
    }
}

void NativeHost::remove_unused(Name n) noexcept {
    if (const Value* v = ns_.find(n)) {
        if (const auto* f = std::get_if<FileRef>(v); f && !(*f)->remove_if_unused()) return;
    }
    // rmdir takes only an empty folder: one that holds anything stays, and
    // so does one that another run holds (its exclusive lock is not had at
    // once).
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        struct stat st;
        if (::stat(it->c_str(), &st) != 0) break;
        const auto h = std::find_if(held_.begin(), held_.end(),
                                    [&](const HeldFolder& f) { return f.dev == st.st_dev && f.ino == st.st_ino; });
        if (h != held_.end() && ::flock(h->fd.get(), LOCK_EX | LOCK_NB) != 0) break;
        if (::rmdir(it->c_str()) != 0) break;
    }
    made_.clear();
    held_.clear();
}

Value NativeHost::open(const Value& path, Text mode) const {
    if (mode == Text::read_mode) return std::make_shared<File>(as_bytes(path), File::Mode::read);
    // The log's folder is held from here, when nothing held it before.
    const auto folder = posix_path::split(as_bytes(path)).first;
    hold_folder(folder.empty() ? "." : folder);
    return std::make_shared<File>(as_bytes(path), mode == Text::append_mode ? File::Mode::append : File::Mode::write,
                                  list_file(), settings_.log_wait);
}

const std::string* NativeHost::list_file() const {
    static const Bytes standard_input = "/dev/stdin";
    if (settings_.list_from_standard_input) return &standard_input;
    return argv_.size() > 1 ? &argv_[1] : nullptr;
}

void NativeHost::close(const Value& file) const {
    const auto& f = as_file(file);
    if (!settings_.write.sync || !f->is_log() || f->closed()) return f->close();
    f->sync();
    f->close();
    sync_folder(posix_path::split(f->path()).first, "cannot sync the folder of " + quote_path(f->path()));
}

Value NativeHost::open_standard_input() const { return std::make_shared<File>(File::StandardInput{}); }

Value NativeHost::read_entries(const Value& file) const {
    return std::make_shared<job::ByteList>(as_file(file)->read_entries());
}

void NativeHost::sync_folder(const std::string& dir, const std::string& what) {
    if (const int e = fsync_folder(dir); e != 0) throw_system_error(what, e);
}

int NativeHost::finish_copy(int out, const struct stat& st, const Bytes& dst, bool named) const {
    if (settings_.write.preserve_times) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0) return errno;
    }
    if (settings_.write.sync) {
        if (::fsync(out) != 0) return errno;
        // The copy's entry in its folder, without which a crash could lose
        // the synced content.
        if (named) return fsync_folder(posix_path::split(dst).first);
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
    // The calls and what each checks, per image: fstatat before the open
    // (the type: a named pipe or a device is refused unopened; needed, as
    // nothing earlier in the run has looked at the source), the open
    // (O_NONBLOCK, O_NOCTTY: a pipe put there since neither waits nor
    // takes a terminal), fstat of what was opened (the type again, for a
    // file replaced since the first look, and the size, permission bits,
    // device and times the copy needs).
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

int NativeHost::fill_copy(int in, const struct stat& st, int out, const Bytes& src, const Bytes& dst, bool named,
                          std::int64_t& copied) {
    const mode_t bits = st.st_mode & 07777;
    // An empty source (which may be a file of /proc) goes straight to
    // sendfile.
    CopyRange how;
    how.range = st.st_size > 0 &&
                std::find(no_copy_range_.begin(), no_copy_range_.end(), st.st_dev) == no_copy_range_.end();
    const bool tried_range = how.range;
    const common::CopyShown shown(settings_.progress, src, st.st_size);
    CommandCopy copying(&shown);
    int error_number = copy_to_end(in, out, how, copying);
    copied = how.done;
    // The destination folder stays the same for the whole run: a source
    // device that copy_file_range refused once is not asked again.
    if (tried_range && !how.range) no_copy_range_.push_back(st.st_dev);
    if (error_number == 0 && (bits & (07000 | umask_)) != 0 && ::fchmod(out, bits) != 0) error_number = errno;
    if (error_number == 0) error_number = finish_copy(out, st, dst, named);
    return error_number;
}

bool NativeHost::copy_new(const Value& from, const Value& to, bool last) {
    const auto& src = as_bytes(from);
    const auto& dst = as_bytes(to);
    const auto fail = [&](int error_number) {
        throw_system_error("cannot copy " + quote_path(src) + " to " + quote_path(dst), error_number);
    };
    const auto failed = [&](int error_number) {
        if (error_number == kCopyStopped) interrupt::check();
        fail(error_number);
    };
    struct stat st;
    Fd in(open_source(src, dst, st));
    const mode_t bits = st.st_mode & 07777;

    // Written unnamed in the destination folder, the copy is never seen
    // under its name half-made, even after a kill; a failure leaves nothing.
    if (unnamed_copies_ && !Unnamed::can_link()) unnamed_copies_ = false;
    if (unnamed_copies_) {
        CommandCopy copying;
        Unnamed::folder_of(dst, folder_);
        Fd out(Unnamed::open(folder_, bits & 0777, copying));
        if (out.get() < 0 && Unnamed::refused(errno)) unnamed_copies_ = false;
        if (out.get() >= 0) {
            // A taken name is known at the link: names are taken so seldom
            // that asking first would cost more than the copy it saves.
            std::int64_t copied = 0;
            if (const int e = fill_copy(in.get(), st, out.get(), src, dst, false, copied)) failed(e);
            const int e = unnamed_.link(out.get(), dst.c_str(), copying) == 0 ? 0 : errno;
            if (e == 0) {
                if (out.close() != 0 && errno != EINTR) {
                    const int close_error = errno;
                    ::unlink(dst.c_str());
                    fail(close_error);
                }
                if (settings_.write.sync) {
                    if (const int s = fsync_folder(posix_path::split(dst).first)) {
                        ::unlink(dst.c_str());
                        fail(s);
                    }
                }
                count_copy(copied);
                return true;
            }
            if (e == EEXIST) {
                if (!last) return false;
                fail(e);
            }
            if (!Unnamed::refused(e) && e != ENOENT && e != EPERM && e != EXDEV) fail(e);
            // Unnamed files that cannot be named here: named ones from now on.
            unnamed_copies_ = false;
            if (::lseek(in.get(), 0, SEEK_SET) != 0) fail(errno);
        }
    }

    // O_EXCL: the test that the name is free and the creation are one step.
    Fd out(open_fd(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits & 0777));
    if (out.get() < 0) {
        if (errno == EEXIST && !last) return false;
        fail(errno);
    }
    // From here on the file is ours: a failure removes it again.
    std::int64_t copied = 0;
    int error_number = fill_copy(in.get(), st, out.get(), src, dst, true, copied);
    if (out.close() != 0 && error_number == 0 && errno != EINTR) error_number = errno;
    if (error_number != 0) {
        ::unlink(dst.c_str());
        failed(error_number);
    }
    count_copy(copied);
    return true;
}

void NativeHost::print_line(Value&& line) {
    print_line(std::as_const(line));
    recycle(std::move(line));
}

void NativeHost::print_line(const Value& line) {
    if (settings_.quiet) return;
    if (settings_.output_to_terminal) {
        out_.write(common::printable_on_terminal(as_bytes(line)));
    } else {
        out_.write(as_bytes(line));
    }
    out_.write("\n");
}

}  // namespace varnolt::native
