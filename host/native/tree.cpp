#include "tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "error.hpp"
#include "fd.hpp"
#include "interrupt.hpp"
#include "posix_path.hpp"

namespace varnolt::native {

namespace {

// Folders are opened relative to their parent's descriptor, so the depth
// of a tree is no limit. Only the nearest ancestors keep theirs open; a
// farther one is opened again through ".." of its child on the way back,
// and must then be the same folder as before.
constexpr std::size_t kOpenAncestors = 32;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Folder {
    Fd fd;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string rel;  // relative to the root; "" for the root itself
    std::vector<std::string> subfolders;
    std::size_t next = 0;
};

class Walk {
public:
    Walk(const std::string& root, const std::string& skip, bool enter_hidden)
        : root_(root), enter_hidden_(enter_hidden) {
        struct stat st;
        if (!skip.empty() && ::stat(skip.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            skip_dev_ = st.st_dev;
            skip_ino_ = st.st_ino;
            has_skip_ = true;
        }
    }

    job::ByteList run() {
        Fd fd(open_fd(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) fail_folder("", errno);
        enter(std::move(fd), "");
        while (!stack_.empty()) {
            Folder& top = stack_.back();
            if (top.next == top.subfolders.size()) {
                leave();
                continue;
            }
            const std::string name = std::move(top.subfolders[top.next++]);
            std::string rel = top.rel.empty() ? name : top.rel + '/' + name;
            Fd child(open_at(top.fd.get(), name.c_str(), kFolderFlags));
            if (child.get() < 0) fail_folder(rel, errno);
            if (has_skip_) {
                struct stat st;
                if (::fstat(child.get(), &st) != 0) fail_folder(rel, errno);
                if (st.st_dev == skip_dev_ && st.st_ino == skip_ino_) continue;
            }
            enter(std::move(child), std::move(rel));
        }
        return std::move(names_);
    }

private:
    std::string path_of(const std::string& rel) const { return rel.empty() ? root_ : posix_path::join(root_, rel); }

    [[noreturn]] void fail_folder(const std::string& rel, int e) const {
        throw_system_error("cannot list folder " + quote_path(path_of(rel)), e);
    }

    // Lists the folder open as `fd`: its other entries become names, its
    // subfolders are entered next, in the listing's order.
    void enter(Fd fd, std::string rel) {
        Folder f;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) fail_folder(rel, errno);
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        f.rel = std::move(rel);

        const int listing = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
        DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (dir == nullptr) {
            const int e = errno;
            if (listing >= 0) ::close(listing);
            fail_folder(f.rel, e);
        }
        struct Closer {
            DIR* d;
            ~Closer() { ::closedir(d); }
        } closer{dir};
        for (;;) {
            interrupt::check();
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) fail_folder(f.rel, errno);
                break;
            }
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            std::string rel_name = f.rel.empty() ? std::string(name) : f.rel + '/' + name;
            // A link to a folder is an entry, not a folder to enter.
            bool folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat est;
                if (::fstatat(fd.get(), name, &est, AT_SYMLINK_NOFOLLOW) != 0) {
                    throw_system_error("cannot read the type of " + quote_path(path_of(rel_name)), errno);
                }
                folder = S_ISDIR(est.st_mode);
            }
            if (folder && (enter_hidden_ || name[0] != '.')) {
                f.subfolders.emplace_back(name);
            } else {
                names_.push_back(rel_name);
            }
        }
        f.fd = std::move(fd);
        stack_.push_back(std::move(f));
        if (stack_.size() > kOpenAncestors) stack_[stack_.size() - 1 - kOpenAncestors].fd.close();
    }

    // Done with the innermost folder: its parent's descriptor is opened
    // again when it was let go.
    void leave() {
        Folder done = std::move(stack_.back());
        stack_.pop_back();
        if (stack_.empty() || stack_.back().fd.get() >= 0) return;
        Folder& parent = stack_.back();
        Fd fd(open_at(done.fd.get(), "..", kFolderFlags));
        struct stat st;
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) fail_folder(parent.rel, errno);
        if (st.st_dev != parent.dev || st.st_ino != parent.ino) {
            throw HostError(HostError::Kind::system,
                            "cannot list folder " + quote_path(path_of(parent.rel)) + ": it was moved meanwhile",
                            ENOENT);
        }
        parent.fd = std::move(fd);
    }

    const std::string& root_;
    const bool enter_hidden_;
    // The folder not to enter.
    bool has_skip_ = false;
    dev_t skip_dev_ = 0;
    ino_t skip_ino_ = 0;
    std::vector<Folder> stack_;
    job::ByteList names_;
};

}  // namespace

job::ByteList list_tree(const std::string& root, const std::string& skip, bool enter_hidden) {
    return Walk(root, skip, enter_hidden).run();
}

}  // namespace varnolt::native
