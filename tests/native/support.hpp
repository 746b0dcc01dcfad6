// Helpers of the native (POSIX) tests: temporary folders and files, and
// child processes with captured output; with the helpers every platform's
// suites share.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/support.hpp"

namespace varnolt::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it
// (however deep).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of `name` inside the folder.
    std::string operator/(std::string_view name) const;

private:
    std::string path_;
};

// Makes the process's current folder `dir` until the object goes away.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string previous_;
};

// Removes `path` and, for a folder, everything below it, at any depth (each
// folder opened relative to its parent); false when something stayed.
bool remove_tree(const std::string& path);

// Creates (or replaces) a file with exactly these bytes and permission bits.
void write_file(const std::string& path, std::string_view bytes, mode_t mode = 0644);
std::string read_file(const std::string& path);
void make_dir(const std::string& path);
bool exists(const std::string& path);
mode_t mode_of(const std::string& path);
// Entry names of a folder, sorted.
std::vector<std::string> entries(const std::string& dir);
// A child process: what it wrote and how it ended.
struct Outcome {
    int status = 0;  // as from waitpid
    std::string out;
    std::string err;

    bool exited() const;
    int exit_code() const;  // -1 unless it exited
};

// Runs `argv` (argv[0] is the program's path) in `cwd` and waits. Standard
// output is captured unless `stdout_fd` is given, which then becomes the
// child's standard output.
Outcome run_process(const std::vector<std::string>& argv, const std::string& cwd, std::string_view input = {},
                    int stdout_fd = -1);

// Starts `argv` in `cwd` with the given descriptors as its standard
// output and error; returns its pid.
pid_t start_process(const std::vector<std::string>& argv, const std::string& cwd, int stdout_fd, int stderr_fd);
int wait_for(pid_t pid);

// A user other than root and the test's own, for checks of permissions
// that root would bypass.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

// Runs `check` in a child process without root's privileges: as root, the
// child first becomes kOtherUser (so the files it needs must be that
// user's or open to all); otherwise as the test's own user. Returns what
// `check` returned, or sets `skipped` to why the child could not drop its
// privileges.
std::string as_other_user(const std::function<std::string()>& check, std::string& skipped);
// Makes `dir` and everything below it kOtherUser's when this process is
// root, for as_other_user.
void give_to_other_user(const std::string& dir);

// A child process that holds a lease on a file, as a file server holds an
// oplock for a client. Opening the file breaks a write lease (F_WRLCK);
// opening it for writing breaks a read lease (F_RDLCK) too. When its lease
// is broken, the holder appends what it still had `cached` (a write
// lease's holder) and lets the lease go, or with `let_go` false keeps it
// until it is ended.
class LeaseHolder {
public:
    LeaseHolder(const std::string& file, int lease, const std::string& cached = {}, bool let_go = true);
    // Ends the holder, if it has not ended, and reaps it.
    ~LeaseHolder();
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    // 0 once the lease is held, else why it could not be taken.
    int error() const { return error_; }
    // Whether an opening has begun to break the lease within `ms`.
    bool wait_for_break(int ms);

private:
    pid_t pid_ = -1;
    int error_ = 0;
    int broken_ = -1;  // readable once the break began
};

// An anonymous in-memory file, for capturing output.
class MemFile {
public:
    MemFile();
    ~MemFile();
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    int fd() const { return fd_; }
    std::string contents() const;

private:
    int fd_;
};

// A pseudo-terminal, for a child's standard error or output: its terminal
// end, and what is written there read back from the other end with "\r\n"
// as "\n".
class Terminal {
public:
    // ok() is false where no pseudo-terminal can be opened.
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool ok() const { return terminal_ >= 0; }
    // The terminal end.
    int fd() const { return terminal_; }
    // What was written there up to the first `end` (and with it), or all
    // that came when none did within `ms`.
    std::string read_until(std::string_view end, int ms);

private:
    int master_ = -1;
    int terminal_ = -1;
    std::string read_;
};

}  // namespace varnolt::test

namespace varnolt::test {

// How a child process ended within its time limit.
struct Waited {
    int status = 0;  // as from waitpid
    bool timed_out = false;
};

// Starts `argv` in `cwd` with `fds` as its descriptors 0, 1 and 2; -1
// leaves that descriptor closed in the child. SIGINT, SIGTERM and SIGHUP
// start with their default actions.
pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, const int (&fds)[3]);

// Waits for `pid` at most `seconds`; a child still running then is killed
// with SIGKILL (and reaped), so a hang fails a test instead of stalling it.
Waited wait_for(pid_t pid, double seconds);

}  // namespace varnolt::test
