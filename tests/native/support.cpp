#include "support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace varnolt::test {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// A write may take only part of the bytes, so the view shrinks by what was accepted: if 4 of 10
// bytes go out, the next turn offers the last 6.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp then replaces the six X's in this very buffer, so
    // the string holds the real path afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/varnolt-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() { remove_tree(path_); }

namespace {

// Removes the entries of the folder open as `dir`, and the folder's own
// descriptor with it.
bool empty_folder(int dir) {
    // From here the stream owns the descriptor and closedir closes it, so it may still serve the
    // unlinkat and openat calls below.
    DIR* d = ::fdopendir(dir);
    if (d == nullptr) {
        ::close(dir);
        return false;
    }
    bool ok = true;
    // Names are collected before anything is removed, because changing a folder while readdir
    // walks it may skip or repeat entries.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    for (const auto& name : names) {
        if (::unlinkat(dir, name.c_str(), 0) == 0) continue;
        // A folder (made searchable again if a test took that away; should
        // that fail, the open below fails too).
        if (::fchmodat(dir, name.c_str(), 0700, 0) != 0) {
        }
        const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The earlier result is tested last, so the short circuit never stops a later subfolder
        // from being emptied after another one failed.
        ok = sub >= 0 && empty_folder(sub) && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 && ok;
    }
    ::closedir(d);
    return ok;
}

}  // namespace

bool remove_tree(const std::string& path) {
    // Handles files and symbolic links at once. A link is removed itself, so the steps below never
    // act on a link's target.
    if (::unlink(path.c_str()) == 0) return true;
    ::chmod(path.c_str(), 0700);
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A path that is already gone counts as removed.
    if (dir < 0) return errno == ENOENT;
    return empty_folder(dir) && ::rmdir(path.c_str()) == 0;
}

std::string TempDir::operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

// The old folder is stored before the change; if chdir fails, the constructor throws with the
// current folder untouched.
ScopedCwd::ScopedCwd(const std::string& dir) : previous_(fs::current_path().native()) {
    if (::chdir(dir.c_str()) != 0) fail("chdir " + dir);
}

ScopedCwd::~ScopedCwd() {
    // A destructor must not throw, so a failure is only printed.
    if (::chdir(previous_.c_str()) != 0) std::perror("chdir back");
}

// Unlinking first yields a new file: other hard links keep their bytes, a symbolic link is not
// written through, and an old read-only mode does not matter.
void write_file(const std::string& path, std::string_view bytes, mode_t mode) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("create " + path);
    write_all(fd, bytes);
    // Set through the descriptor after writing, so the umask has no say and even a mode like 0444
    // can be given to a file with content.
    if (::fchmod(fd, mode) != 0) fail("fchmod " + path);
    ::close(fd);
}

std::string read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open " + path);
    std::string all;
    char block[8192];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read " + path);
        }
        if (n == 0) break;
        all.append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return all;
}

void make_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) fail("mkdir " + path);
}

// lstat looks at the entry itself, so a dangling symbolic link exists too.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Follows symbolic links. The mask drops the file type but keeps the set-id and sticky bits along
// with the permissions.
mode_t mode_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail("stat " + path);
    return st.st_mode & 07777;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

std::string as_other_user(const std::function<std::string()>& check, std::string& skipped) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGroup, kOtherGroup, kOtherGroup) != 0 ||
             ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)) {
            result = std::string("S") + "cannot become user " + std::to_string(kOtherUser) + ": " +
                     std::strerror(errno);
        } else {
            try {
                result = "R" + check();
            } catch (const std::exception& e) {
                result = std::string("R") + "exception: " + e.what();
            }
        }
        write_all(fds[1], result);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string all;
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(block, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    wait_for(pid);
    if (all.empty()) return "child ended without a result";
    if (all[0] == 'S') {
        skipped = all.substr(1);
        return "";
    }
    return all.substr(1);
}

void give_to_other_user(const std::string& dir) {
    if (::geteuid() != 0) return;
    // lchown changes a symbolic link itself and leaves its target's owner alone.
    if (::lchown(dir.c_str(), kOtherUser, kOtherGroup) != 0) fail("lchown " + dir);
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (::lchown(e.path().c_str(), kOtherUser, kOtherGroup) != 0) fail("lchown " + e.path().native());
    }
}

// The constructor returns once the child has reported over `ready` whether it got the lease;
// `broken` later carries one byte when the break begins. SIGIO is blocked before the lease is
// taken, so an early break stays pending for sigtimedwait.
LeaseHolder::LeaseHolder(const std::string& file, int lease, const std::string& cached, bool let_go) {
    int ready[2], broken[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(broken, O_CLOEXEC) != 0) fail("pipe2");
    sigset_t lease_break;
    ::sigemptyset(&lease_break);
    ::sigaddset(&lease_break, SIGIO);
    pid_ = ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        ::sigprocmask(SIG_BLOCK, &lease_break, nullptr);
        // The kernel grants a read lease only on a descriptor opened read-only. `cached` must
        // therefore be empty for a read lease, as the write below would fail.
        const int fd = ::open(file.c_str(), (lease == F_WRLCK ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        const int error = fd < 0 || ::fcntl(fd, F_SETLEASE, lease) != 0 ? errno : 0;
        if (::write(ready[1], &error, sizeof error) != sizeof error || error != 0) ::_exit(0);
        // At most 20 s, well within a test's time limit.
        const timespec limit{20, 0};
        if (::sigtimedwait(&lease_break, nullptr, &limit) == SIGIO) {
            // Announced while the lease is still held, so a test can act while the opener waits.
            if (::write(broken[1], "b", 1) != 1) ::_exit(1);
            if (!let_go) {
                ::pause();
                ::_exit(0);
            }
            ::lseek(fd, 0, SEEK_END);
            // Written before the unlock, so an opener waiting for the lease finds these bytes in
            // the file.
            if (!cached.empty() && ::write(fd, cached.data(), cached.size()) < 0) ::_exit(1);
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(broken[1]);
    broken_ = broken[0];
    // A child that dies before reporting gives end of file here, as the parent's write end is
    // closed; that becomes EIO.
    if (::read(ready[0], &error_, sizeof error_) != sizeof error_) error_ = EIO;
    ::close(ready[0]);
}

LeaseHolder::~LeaseHolder() {
    ::kill(pid_, SIGKILL);
    // An ended child stays a zombie until this wait, so the pid killed above cannot belong to
    // another process.
    wait_for(pid_);
    ::close(broken_);
}

// The byte is polled but not read, so later calls keep returning true after a break.
bool LeaseHolder::wait_for_break(int ms) {
    pollfd p{broken_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

bool Outcome::exited() const { return WIFEXITED(status); }
int Outcome::exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

Terminal::Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

Terminal::~Terminal() {
    if (terminal_ >= 0) ::close(terminal_);
    if (master_ >= 0) ::close(master_);
}

std::string Terminal::read_until(std::string_view end, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (const auto at = read_.find(end); at != std::string::npos) {
            std::string text = read_.substr(0, at + end.size());
            read_.erase(0, at + end.size());
            return text;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{master_, POLLIN, 0};
        char block[4096];
        ssize_t n = 0;
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1 ||
            (n = ::read(master_, block, sizeof block)) <= 0) {
            return std::exchange(read_, {});
        }
        for (ssize_t k = 0; k < n; ++k) {
            if (block[k] != '\r') read_ += block[k];
        }
    }
}

MemFile::MemFile() : fd_(::memfd_create("varnolt-test", MFD_CLOEXEC)) {
    if (fd_ < 0) fail("memfd_create");
}

MemFile::~MemFile() { ::close(fd_); }

// pread leaves the file offset alone, which matters because a child given this descriptor shares
// it.
std::string MemFile::contents() const {
    std::string all;
    char block[8192];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd_, block, sizeof block, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("pread");
        }
        if (n == 0) break;
        all.append(block, static_cast<std::size_t>(n));
        at += n;
    }
    return all;
}

namespace {

// A child with these descriptors as 0, 1 and 2; standard input is this
// process's own when `stdin_fd` is -1.
pid_t start(const std::vector<std::string>& argv, const std::string& cwd, int stdin_fd, int stdout_fd, int stderr_fd) {
    return spawn(argv, cwd, {stdin_fd >= 0 ? stdin_fd : 0, stdout_fd, stderr_fd});
}

}  // namespace

pid_t start_process(const std::vector<std::string>& argv, const std::string& cwd, int stdout_fd, int stderr_fd) {
    return start(argv, cwd, -1, stdout_fd, stderr_fd);
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) fail("waitpid");
    }
    return status;
}

// Memory files cannot fill up like pipes, so the child never stalls on unread output. With
// `stdout_fd` given, `out` stays empty. The wait has no time limit.
Outcome run_process(const std::vector<std::string>& argv, const std::string& cwd, std::string_view input,
                    int stdout_fd) {
    MemFile in, out, err;
    write_all(in.fd(), input);
    // The child shares this offset and would otherwise start reading at the end of the input.
    if (::lseek(in.fd(), 0, SEEK_SET) != 0) fail("lseek");
    Outcome o;
    o.status = wait_for(start(argv, cwd, in.fd(), stdout_fd >= 0 ? stdout_fd : out.fd(), err.fd()));
    o.out = stdout_fd >= 0 ? std::string() : out.contents();
    o.err = err.contents();
    return o;
}

}  // namespace varnolt::test

namespace varnolt::test {

// `argv` must not be empty. A relative program path is resolved in `cwd`, and PATH is not
// searched. The child exits with 126 when setup fails and 127 when exec fails.
pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, const int (&fds)[3]) {
    // Built before the fork, because the child may not allocate memory. The pointers refer to the
    // strings in `argv`.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here on. The given descriptors
        // are first moved above 2, so that placing one cannot close another.
        int moved[3];
        // With fds {1, 0, 2}, a direct dup2(1, 0) would destroy the old 0 before it became 1. The
        // copies close on exec, while those dup2 makes stay open.
        for (int k = 0; k < 3; ++k) moved[k] = fds[k] >= 0 ? ::fcntl(fds[k], F_DUPFD_CLOEXEC, 10) : -1;
        for (int k = 0; k < 3; ++k) {
            if (moved[k] >= 0) {
                if (::dup2(moved[k], k) < 0) ::_exit(126);
            } else {
                ::close(k);
            }
        }
        // The signals a run handles start as a shell leaves them for a
        // foreground command, whatever this process was started with.
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Asks every 2 ms on a clock that ignores time changes. The child is checked before the deadline,
// so even a limit of 0 notices one that has already ended.
Waited wait_for(pid_t pid, double seconds) {
    Waited w;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const pid_t r = ::waitpid(pid, &w.status, WNOHANG);
        if (r == pid) return w;
        if (r < 0 && errno != EINTR) fail("waitpid");
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            w.status = wait_for(pid);
            w.timed_out = true;
            return w;
        }
        ::usleep(2000);
    }
}

}  // namespace varnolt::test
