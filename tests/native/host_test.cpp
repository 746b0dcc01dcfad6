// The native host against the system: copies that go on to the source's
// end, copy_file_range refused once per source device, leased sources, the
// appended log's length read under its lock, the wait for a log another
// run holds, the dry run's look at that lock, the recursive walk at any
// depth and into folders that cannot be entered, concurrent creators of one
// name, and folders that another process makes while the run makes them.
// This program replaces copy_file_range, flock, readdir, mkdir and stat with
// versions that a test can steer.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/native/dry_run_host.hpp"
#include "host/native/interrupt.hpp"
#include "host/native/tree.hpp"
#include "run_fixture.hpp"

namespace {

struct Hooks {
    int range_calls = 0;
    // copy_file_range refuses every copy, as between two file systems.
    bool refuse_range = false;
    // Called after each copy_file_range that copied something.
    std::function<void()> after_range;
    int flock_calls = 0;
    // Called before each flock of a file, with its descriptor.
    std::function<void(int)> before_flock;
    // readdir gives no entry's type, as some file systems do.
    bool unknown_types = false;
    // Called before each mkdir, with its path.
    std::function<void(const char*)> before_mkdir;
    // Called after each stat, with its path and result.
    std::function<void(const char*, int)> after_stat;
};
Hooks hooks;

}  // namespace

// A definition in the program is found before the C library's when dynamic symbols are resolved,
// so the host's calls land here. dlsym with RTLD_NEXT then gives the library's own function,
// looked up once and kept.
extern "C" struct dirent* readdir(DIR* dir) {
    static const auto next = reinterpret_cast<struct dirent* (*)(DIR*)>(::dlsym(RTLD_NEXT, "readdir"));
    struct dirent* entry = next(dir);
    // The entry lies in the stream's own buffer, so it can be changed in place. Its name and inode
    // stay as they were read.
    if (entry != nullptr && hooks.unknown_types) entry->d_type = DT_UNKNOWN;
    return entry;
}

extern "C" ssize_t copy_file_range(int in, __off64_t* in_offset, int out, __off64_t* out_offset, size_t length,
                                   unsigned int flags) {
    // Refused calls are counted too, which is what lets a test see how often the host asked.
    ++hooks.range_calls;
    if (hooks.refuse_range) {
        errno = EXDEV;
        return -1;
    }
    // The kernel is called directly, since calling copy_file_range by name would come back to this
    // function.
    const long n = ::syscall(SYS_copy_file_range, in, in_offset, out, out_offset, length, flags);
    // A result of 0, meaning the end of the source, or an error does not run the hook. So whatever
    // the hook does follows real progress in a copy.
    if (n > 0 && hooks.after_range) hooks.after_range();
    return n;
}

extern "C" int flock(int fd, int operation) noexcept {
    // Only the log's locks count: the locks that hold the destination's
    // folders go straight through.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return static_cast<int>(::syscall(SYS_flock, fd, operation));
    ++hooks.flock_calls;
    if (hooks.before_flock) hooks.before_flock(fd);
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

extern "C" int mkdir(const char* path, mode_t mode) noexcept {
    static const auto next = reinterpret_cast<int (*)(const char*, mode_t)>(::dlsym(RTLD_NEXT, "mkdir"));
    if (hooks.before_mkdir) hooks.before_mkdir(path);
    return next(path, mode);
}

extern "C" int stat(const char* path, struct stat* st) noexcept {
    static const auto next = reinterpret_cast<int (*)(const char*, struct stat*)>(::dlsym(RTLD_NEXT, "stat"));
    const int result = next(path, st);
    if (hooks.after_stat) {
        const int e = errno;
        hooks.after_stat(path, result);
        errno = e;
    }
    return result;
}

namespace {

using namespace varnolt::test;
namespace fs = std::filesystem;

// The file must exist, as O_CREAT is not given. A failed ASSERT returns from this helper alone and
// marks the test failed; the caller goes on.
void append_to(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// The contents of the files in `dir` but its mapping log, sorted.
std::vector<std::string> copies_in(const std::string& dir) {
    std::vector<std::string> all;
    for (const auto& name : entries(dir)) {
        if (name != "rename.txt") all.push_back(read_file(dir + "/" + name));
    }
    // Sorting by content lets a test compare copies without knowing which name each one was given.
    std::sort(all.begin(), all.end());
    return all;
}

// Resets the hooks on both sides of each test. Some hooks capture a test's local variables by
// reference, so they must not outlive it. The destructor's body runs before that of RunTest, whose
// cleanup therefore meets the default behaviour again.
class Host : public RunTest {
protected:
    Host() { hooks = Hooks{}; }
    ~Host() override { hooks = Hooks{}; }
};

TEST_F(Host, CopiesGoOnToTheEndOfSourcesWhoseSizeIsOnlyAHint) {
    // Files of /proc say they are empty; a file of /sys says 4096 bytes.
    int k = 0;
    for (const std::string target : {"/proc/version", "/proc/cmdline", "/sys/devices/system/cpu/online"}) {
        SCOPED_TRACE(target);
        if (!exists(target)) {
            std::printf("%s is not here: not tried\n", target.c_str());
            continue;
        }
        const std::string expected = read_file(target);
        ASSERT_FALSE(expected.empty());
        // The first declarator is complete before the second one raises k, so both names carry the
        // same number: src0 with out0, then src1 with out1.
        const std::string src = path("src" + std::to_string(k)), out = path("out" + std::to_string(k++));
        make_dir(src);
        // The link gives the system file an image's name in a folder of the test's own.
        ASSERT_EQ(::symlink(target.c_str(), (src + "/f.jpg").c_str()), 0);
        run_ok({src, out});
        EXPECT_EQ(read_file(out + "/" + bytes(Name::to_name)), expected);
        // The statistics have to count the bytes copied, not the size that the file system
        // reported.
        EXPECT_EQ(stats().bytes, static_cast<std::int64_t>(expected.size()));
    }
}

TEST_F(Host, AFileThatGrowsDuringItsCopyIsCopiedToItsNewEnd) {
    make_dir(path("src"));
    const std::string first(300 * 1024, 'a'), more(200 * 1024, 'b');
    write_file(path("src/a.jpg"), first);
    bool grown = false;
    // The source grows once, after the first successful range copy. Without the exchange each
    // further copy would add another 200 KiB, and the copy would keep chasing an end that moves
    // away.
    hooks.after_range = [&] {
        if (!std::exchange(grown, true)) append_to(path("src/a.jpg"), more);
    };
    run_ok({path("src"), path("out")});
    // Fails if no copy_file_range copied anything, in which case the source never grew and the
    // test would show nothing.
    EXPECT_TRUE(grown);
    const auto copy = read_file(path("out/" + bytes(Name::to_name)));
    EXPECT_EQ(copy.size(), first.size() + more.size());
    EXPECT_TRUE(copy == first + more);
}

TEST_F(Host, CopyFileRangeRefusedForASourceDeviceIsNotAskedAgain) {
    make_dir(path("src"));
    std::vector<std::string> expected;
    for (int k = 0; k < 5; ++k) {
        // Contents of 1000 to 1004 bytes, from all 'a' to all 'e', are already in sorted order, so
        // they compare directly with what copies_in returns.
        expected.push_back(std::string(1000 + k, static_cast<char>('a' + k)));
        write_file(path("src/" + std::to_string(k) + ".jpg"), expected.back());
    }
    hooks.refuse_range = true;
    run_ok({path("src"), path("out")});
    // Five sources on one device give one refused call. The other four must be copied without
    // asking, and the first must still be completed by other means.
    EXPECT_EQ(hooks.range_calls, 1);
    EXPECT_EQ(copies_in(path("out")), expected);
}

TEST_F(Host, ALeasedSourceListFileOrLogIsWaitedForAndTakenAsItsHolderLeftIt) {
    make_dir(path("src"));
    write_file(path("src/a.jpg"), "image");
    write_file(path("b.jpg"), "other image");
    write_file(path("c.jpg"), "listed image");
    write_file(path("list.txt"), path("c.jpg") + "\n");
    make_dir(path("src3"));
    write_file(path("src3/d.jpg"), "third image");
    make_dir(path("out3"));
    write_file(path("out3/rename.txt"), "an earlier run's line\n");
    struct Case {
        const char* what;
        std::string leased;
        int lease;
        std::string cached;
        std::vector<std::string> args;
        std::vector<std::string> copies;
    };
    const std::vector<Case> cases = {
        {"an image", path("src/a.jpg"), F_WRLCK, " and more", {path("src"), path("out1")}, {"image and more"}},
        {"the list file",
         path("list.txt"),
         F_WRLCK,
         path("b.jpg") + "\n",
         {path("list.txt"), path("out2")},
         {"listed image", "other image"}},
        {"the mapping log", path("out3/rename.txt"), F_RDLCK, "", {path("src3"), path("out3")}, {"third image"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LeaseHolder holder(c.leased, c.lease, c.cached);
        if (holder.error() != 0) GTEST_SKIP() << "no lease on this file system: " << std::strerror(holder.error());
        run_ok(c.args);
        EXPECT_EQ(copies_in(c.args[1]), c.copies);
        EXPECT_EQ(lines_of(read_file(c.args[1] + "/rename.txt")).size(), c.copies.size());
    }
}

TEST_F(Host, AnAppendedLogsLengthIsReadUnderItsLockSoAFailedWriteKeepsAnotherRunsLines) {
    make_dir(path("src"));
    // The file-size limit set below holds for every file this process writes. Images of 5 bytes
    // stay well under it, so the log is what reaches it.
    write_file(path("src/a.jpg"), "aaaaa");
    write_file(path("src/b.jpg"), "bbbbb");
    make_dir(path("out"));
    const std::string old = "old.jpg                        -> 00000000.jpg\n";
    const std::string other = "other.jpg                      -> 11111111.jpg\n";
    write_file(path("out/rename.txt"), old);
    // Another run's last line, written just before it let the lock go.
    hooks.before_flock = [&](int) { append_to(path("out/rename.txt"), other); };
    inputs.append = true;

    // The second mapping line passes a file-size limit part-way.
    constexpr std::size_t kLine = 47;
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with
    // EFBIG, which the host can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Room for both old lines, the first new line and 20 bytes of the second, so the second line
    // is cut short.
    limit.rlim_cur = old.size() + other.size() + kLine + 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto failure = run({path("src"), path("out")});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal action are restored before the outcome is checked, because a failed ASSERT
    // returns at once and would leave them in force for later tests.
    std::signal(SIGXFSZ, previous);

    ASSERT_TRUE(failure);
    const auto f = describe(*failure);
    EXPECT_EQ(f.line, 50);
    EXPECT_EQ(f.error_number, EFBIG) << f.message;
    const auto log = read_file(path("out/rename.txt"));
    // The 20 bytes of the unfinished line must be gone and the first new line kept. Had the length
    // been taken before the lock, it would lack the other run's line, and cutting back to it would
    // lose that many bytes more.
    ASSERT_EQ(log.size(), old.size() + other.size() + kLine) << log;
    EXPECT_EQ(log.substr(0, old.size() + other.size()), old + other);
    EXPECT_EQ(log.back(), '\n');
}

TEST_F(Host, AWriteOnlyLogIsAppendedTo) {
    make_dir(path("out"));
    // Mode 0200 lets the owner write but not read, so an open for both would be refused. Root
    // passes such checks, which is why the append runs as another user.
    write_file(path("out/rename.txt"), "old line\n", 0200);
    give_to_other_user(tmp.path());
    std::string skipped;
    const auto result = as_other_user(
        [&] {
            try {
                varnolt::native::File log(path("out/rename.txt"), varnolt::native::File::Mode::append);
                log.write("new line\n");
                log.close();
            } catch (const varnolt::native::HostError& e) {
                return std::string(e.what());
            }
            return std::string("appended");
        },
        skipped);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    EXPECT_EQ(result, "appended");
    EXPECT_EQ(read_file(path("out/rename.txt")), "old line\nnew line\n");
}

TEST_F(Host, ADryRunNeverTakesTheLogsLock) {
    make_dir(path("src"));
    write_file(path("src/a.jpg"), "aaaaa");
    make_dir(path("out"));
    write_file(path("out/rename.txt"), "");
    ScriptedUuids uuids;
    MemFile out;
    varnolt::native::Writer writer(out.fd(), "standard output", false);
    varnolt::native::DryRunHost dry({"varnolt", path("src"), path("out")}, uuids, writer);
    varnolt::job::run(dry);
    EXPECT_EQ(dry.host().stats().copied, 1);
    EXPECT_EQ(hooks.flock_calls, 0);
    // The real run takes it.
    run_ok({path("src"), path("out")});
    // The count of one also shows that the host's flock calls do reach the replacement, so the
    // zero above is not an empty result.
    EXPECT_EQ(hooks.flock_calls, 1);
}

TEST_F(Host, AnAppendingRunWaitsForALogAnotherRunHoldsAndSaysSoOnce) {
    make_dir(path("src"));
    write_file(path("src/a.jpg"), "aaaaa");
    make_dir(path("out"));
    const std::string old = "old.jpg                        -> 00000000.jpg\n";
    struct Case {
        const char* what;
        bool append;
        bool wait;
        bool waits;  // else refused
    };
    const Case cases[] = {
        {"appended, waiting", true, true, true},
        {"appended, not waiting", true, false, false},
        {"emptied: never waits", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path("out"));
        make_dir(path("out"));
        write_file(path("out/rename.txt"), old);
        // Another run holds the log until the run has tried a few times.
        int holder = ::open(path("out/rename.txt").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        hooks = Hooks{};
        hooks.before_flock = [&](int) {
            if (hooks.flock_calls == 4 && holder >= 0) ::close(std::exchange(holder, -1));
        };
        std::vector<std::string> told;
        settings.log_wait.wait = c.wait;
        settings.log_wait.notice = [&](const std::string& text) { told.push_back(text); };
        inputs.append = c.append;
        const auto failure = run({path("src"), path("out")});
        if (holder >= 0) ::close(holder);
        if (c.waits) {
            ASSERT_FALSE(failure) << describe(*failure).message;
            EXPECT_EQ(told, std::vector<std::string>{"waiting for another run to finish writing to '" +
                                                     path("out/rename.txt") + "'"});
            EXPECT_EQ(hooks.flock_calls, 4);
            const auto log = read_file(path("out/rename.txt"));
            EXPECT_TRUE(log.starts_with(old)) << log;
            EXPECT_EQ(lines_of(log).size(), 2u) << log;
        } else {
            ASSERT_TRUE(failure);
            const auto f = describe(*failure);
            EXPECT_EQ(f.line, 19);
            EXPECT_EQ(f.message,
                      "cannot open '" + path("out/rename.txt") + "' for writing: another run is writing to it");
            EXPECT_TRUE(told.empty());
            EXPECT_EQ(hooks.flock_calls, 1);
            EXPECT_EQ(read_file(path("out/rename.txt")), old);
        }
    }
}

// A run that copies nothing takes back a folder it made only while no other
// run holds it; a destination that another run takes back between this
// run's look and its lock is made again.
TEST_F(Host, TakingBackLeavesAFolderAnotherRunHoldsAndWhatWasTakenBackIsMadeAgain) {
    make_dir(path("empty"));
    inputs.leave_no_trace = true;
    inputs.append = true;
    // Another run holds "new" from the moment it is there.
    int other = -1;
    hooks.before_mkdir = [&](const char* p) {
        if (p == path("new/deep") && other < 0) {
            other = ::open(path("new").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::flock(other, LOCK_SH);
        }
    };
    ASSERT_FALSE(run({path("empty"), path("new/deep")}));
    ASSERT_GE(other, 0);
    ::close(other);
    EXPECT_TRUE(exists(path("new")));
    EXPECT_FALSE(exists(path("new/deep")));

    make_dir(path("src"));
    write_file(path("src/a.jpg"), "image");
    make_dir(path("out"));
    hooks.before_mkdir = nullptr;
    bool taken = false;
    hooks.after_stat = [&](const char* p, int result) {
        if (result == 0 && p == path("out") && !std::exchange(taken, true)) ::rmdir(p);
    };
    run_ok({path("src"), path("out")});
    EXPECT_TRUE(taken);
    EXPECT_EQ(copies_in(path("out")), std::vector<std::string>{"image"});

    // A lock that some other program keeps on the folder is waited for only
    // a moment: the run goes on without holding it.
    hooks.after_stat = nullptr;
    fs::remove_all(path("out"));
    make_dir(path("out"));
    const int keeper = ::open(path("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(keeper, 0);
    ASSERT_EQ(::flock(keeper, LOCK_EX), 0);
    run_ok({path("src"), path("out")});
    ::close(keeper);
    EXPECT_EQ(copies_in(path("out")), std::vector<std::string>{"image"});
}

TEST_F(Host, ASignalEndsTheWaitForTheLogEvenJustBeforeATry) {
    make_dir(path("src"));
    write_file(path("src/a.jpg"), "aaaaa");
    make_dir(path("out"));
    const std::string old = "old.jpg                        -> 00000000.jpg\n";
    write_file(path("out/rename.txt"), old);
    const int holder = ::open(path("out/rename.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &before), 0);
    varnolt::native::interrupt::install();
    // Ctrl-C comes just before the wait's first try: a wait that blocked in
    // flock would never see it, as the holder never lets go.
    hooks.before_flock = [&](int) {
        if (hooks.flock_calls == 2) ::raise(SIGINT);
    };
    settings.log_wait.wait = true;
    inputs.append = true;
    const auto failure = run({path("src"), path("out")});
    ::sigaction(SIGINT, &before, nullptr);
    varnolt::native::interrupt::reset();
    ::close(holder);

    ASSERT_TRUE(failure);
    const auto f = describe(*failure);
    EXPECT_EQ(f.line, 19);
    EXPECT_EQ(f.kind, varnolt::native::HostError::Kind::interrupted);
    EXPECT_EQ(f.message, "interrupted by SIGINT");
    EXPECT_EQ(read_file(path("out/rename.txt")), old);
    EXPECT_EQ(entries(path("out")), std::vector<std::string>{"rename.txt"});
    // The run's signals are no longer blocked.
    sigset_t blocked;
    ASSERT_EQ(::sigprocmask(SIG_BLOCK, nullptr, &blocked), 0);
    EXPECT_FALSE(::sigismember(&blocked, SIGINT));
}

TEST_F(Host, ADryRunRefusesAHeldLogOnlyWhereTheRunWouldNotWaitForIt) {
    make_dir(path("src"));
    write_file(path("src/a.jpg"), "aaaaa");
    make_dir(path("out"));
    write_file(path("out/rename.txt"), "");
    const int holder = ::open(path("out/rename.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    for (const bool wait : {false, true}) {
        SCOPED_TRACE(wait ? "waiting" : "not waiting");
        ScriptedUuids uuids;
        MemFile out;
        varnolt::native::Writer writer(out.fd(), "standard output", false);
        varnolt::native::RunSettings dry_settings;
        dry_settings.log_wait.wait = wait;
        varnolt::native::DryRunHost dry({"varnolt", path("src"), path("out")}, uuids, writer, dry_settings);
        varnolt::job::Inputs in;
        in.append = true;
        varnolt::job::Outcome outcome;
        std::string error;
        try {
            varnolt::job::run(dry, in, outcome);
        } catch (const varnolt::job::RunFailure& failure) {
            error = "line " + std::to_string(failure.line()) + ": " + describe(failure).message;
        }
        EXPECT_EQ(error, wait ? ""
                              : "line 19: cannot open '" + path("out/rename.txt") +
                                    "' for writing: another run is writing to it");
        EXPECT_EQ(dry.host().stats().copied, wait ? 1 : 0);
    }
    ::close(holder);
}

TEST_F(Host, AFolderAnotherProcessMakesMeanwhileIsTakenAsItIs) {
    make_dir(path("src"));
    write_file(path("src/a.jpg"), "aaaaa");
    make_dir(path("elsewhere"));
    const std::string dst = path("new/a/out");
    const auto folder = [](const std::string& p) { ASSERT_EQ(::syscall(SYS_mkdirat, AT_FDCWD, p.c_str(), 0755), 0); };
    struct Case {
        const char* what;
        std::string at;     // where the other process puts something
        bool before_mkdir;  // else just after the run looked there with stat
        std::function<void(const std::string&)> plant;
        std::string error;  // empty: the run succeeds
    };
    const std::string exists = "cannot create folder '" + dst + "': File exists";
    const std::vector<Case> cases = {
        {"the folder itself", dst, true, folder, ""},
        {"a parent", path("new/a"), true, folder, ""},
        {"a parent, between the plan's looks", path("new"), false, folder, ""},
        {"a link to a folder", dst, true,
         [&](const std::string& p) { ASSERT_EQ(::symlink(path("elsewhere").c_str(), p.c_str()), 0); }, ""},
        {"a file", dst, true, [](const std::string& p) { write_file(p, "file"); }, exists},
        {"a file as a parent", path("new/a"), true, [](const std::string& p) { write_file(p, "file"); }, exists},
        {"a link to nowhere", dst, true, [](const std::string& p) { ASSERT_EQ(::symlink("nowhere", p.c_str()), 0); },
         exists},
        {"a link to nowhere, between the plan's looks", path("new"), false,
         [](const std::string& p) { ASSERT_EQ(::symlink("nowhere", p.c_str()), 0); },
         "cannot create folder '" + dst + "': File exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path("new"));
        hooks = Hooks{};
        bool planted = false;
        const auto plant = [&](const char* p) {
            if (!planted && p == c.at) {
                planted = true;
                c.plant(c.at);
            }
        };
        if (c.before_mkdir) {
            hooks.before_mkdir = plant;
        } else {
            hooks.after_stat = [&](const char* p, int result) {
                if (result != 0) plant(p);
            };
        }
        const auto failure = run({path("src"), dst});
        hooks = Hooks{};
        EXPECT_TRUE(planted);
        if (c.error.empty()) {
            if (failure) {
                ADD_FAILURE() << "line " << failure->line() << ": " << describe(*failure).message;
                continue;
            }
            EXPECT_EQ(lines_of(read_file(dst + "/rename.txt")).size(), 1u);
        } else if (!failure) {
            ADD_FAILURE() << "the run succeeded";
        } else {
            const auto f = describe(*failure);
            EXPECT_EQ(f.line, 13);
            EXPECT_EQ(f.message, c.error);
        }
    }
}

// Creates a chain of `depth` folders named `name` below the folder `root`
// (each opened relative to the one above it), writing `files` (depth ->
// content, as "img.jpg") on the way.
void make_deep_tree(const std::string& root, int depth, const std::string& name,
                    const std::map<int, std::string>& files) {
    // Working from a descriptor keeps each call's path to one name. A full path would soon pass
    // PATH_MAX and be refused with ENAMETOOLONG.
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (int level = 1; level <= depth; ++level) {
        ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0) << std::strerror(errno);
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        ASSERT_GE(dir = next, 0);
        // Levels count from 1, so key 12 puts its file in the twelfth folder below root.
        if (const auto f = files.find(level); f != files.end()) {
            const int fd = ::openat(dir, "img.jpg", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, f->second.data(), f->second.size()), static_cast<ssize_t>(f->second.size()));
            ::close(fd);
        }
    }
    ::close(dir);
}

TEST_F(Host, RecursiveWalkGoesDeeperThanPathMax) {
    // 40 levels of 200 bytes: paths of 8,000 bytes, and more folders than
    // the walk keeps open at once.
    make_dir(path("deep"));
    write_file(path("deep/top.jpg"), "top");
    make_deep_tree(path("deep"), 40, std::string(200, 'd'), {{12, "middle"}, {40, "bottom"}});
    // Listed after the way back up from the bottom, or before it.
    make_dir(path("deep/side"));
    write_file(path("deep/side/side.jpg"), "side");
    inputs.recursive = true;
    run_ok({path("deep"), path("out")});
    EXPECT_EQ(stats().copied, 4);
    EXPECT_EQ(copies_in(path("out")), (std::vector<std::string>{"bottom", "middle", "side", "top"}));
    const auto log = read_file(path("out/rename.txt"));
    EXPECT_NE(log.find("\n" + std::string(200, 'd') + "/"), std::string::npos);
    // The bottom image's path alone takes 40 * 201 + 7 = 8,047 bytes, so a log that cut it at
    // PATH_MAX would stay below this size.
    EXPECT_GT(log.size(), 8000u);
}

TEST_F(Host, RecursiveWalkFailsAtAFolderItCannotEnter) {
    // t/a can be read but not searched: its subfolder b cannot be opened.
    // u/a cannot be read at all.
    for (const char* dir : {"t", "t/a", "t/a/b", "u", "u/a"}) make_dir(path(dir));
    write_file(path("t/top.jpg"), "top");
    write_file(path("t/a/in.jpg"), "in");
    write_file(path("t/a/b/deep.jpg"), "deep");
    give_to_other_user(tmp.path());
    ASSERT_EQ(::chmod(path("t/a").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(path("u/a").c_str(), 0), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"t", "cannot list folder '" + path("t/a/b") + "': Permission denied"},
        {"u", "cannot list folder '" + path("u/a") + "': Permission denied"},
    };
    for (const auto& c : cases) {
        const std::string& root = c.first;
        SCOPED_TRACE(root);
        std::string skipped;
        const auto result = as_other_user(
            [&] {
                try {
                    std::string listed;
                    for (const auto& name : varnolt::native::list_tree(path(root))) (listed += name) += " ";
                    return "listed " + listed;
                } catch (const varnolt::native::HostError& e) {
                    return std::string(e.what());
                }
            },
            skipped);
        if (!skipped.empty()) GTEST_SKIP() << skipped;
        EXPECT_EQ(result, c.second);
    }
}

TEST_F(Host, RecursiveWalkReadsTheTypesItsListingLeavesOut) {
    hooks.unknown_types = true;
    for (const char* dir : {"t", "t/a", "t/a/b", "u", "u/a"}) make_dir(path(dir));
    write_file(path("t/top.jpg"), "top");
    write_file(path("t/a/in.jpg"), "in");
    write_file(path("t/a/b/deep.jpg"), "deep");
    ASSERT_EQ(::symlink("a", path("t/link").c_str()), 0);
    auto listed = varnolt::native::list_tree(path("t")).to_vector();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"a/b/deep.jpg", "a/in.jpg", "link", "top.jpg"}));

    // In a folder that can be read but not searched no type can be read.
    write_file(path("u/a/x.jpg"), "x");
    give_to_other_user(tmp.path());
    ASSERT_EQ(::chmod(path("u/a").c_str(), 0444), 0);
    std::string skipped;
    const auto result = as_other_user(
        [&] {
            try {
                varnolt::native::list_tree(path("u"));
                return std::string("listed");
            } catch (const varnolt::native::HostError& e) {
                return std::string(e.what());
            }
        },
        skipped);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    EXPECT_EQ(result, "cannot read the type of '" + path("u/a/x.jpg") + "': Permission denied");
}

TEST_F(Host, ConcurrentCreatorsOfOneNameNeverShareIt) {
    // Processes copying different images under the same names at the same
    // time: each name goes to exactly one of them, and its copy is that
    // one's image whole.
    constexpr int kCreators = 8;
    constexpr int kNames = 300;
    make_dir(path("src"));
    make_dir(path("out"));
    for (int k = 0; k < kCreators; ++k) {
        write_file(path("src/" + std::to_string(k) + ".jpg"), std::string(8192 + k, static_cast<char>('a' + k)));
    }
    int start[2];
    ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
    std::vector<std::pair<pid_t, int>> creators;
    for (int k = 0; k < kCreators; ++k) {
        int result[2];
        ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(start[1]);
            char go;
            if (::read(start[0], &go, 1) != 0) ::_exit(2);
            ScriptedUuids uuids;
            MemFile progress;
            varnolt::native::Writer writer(progress.fd(), "standard output", false);
            varnolt::native::NativeHost host({"varnolt"}, uuids, writer);
            std::string won;
            try {
                for (int n = 0; n < kNames; ++n) {
                    if (host.copy_new(path("src/" + std::to_string(k) + ".jpg"), path("out/" + hex8(n) + ".jpg"),
                                      false)) {
                        won += std::to_string(n) + " ";
                    }
                }
            } catch (...) {
                ::_exit(3);
            }
            if (::write(result[1], won.data(), won.size()) != static_cast<ssize_t>(won.size())) ::_exit(4);
            ::_exit(0);
        }
        ::close(result[1]);
        creators.emplace_back(pid, result[0]);
    }
    ::close(start[0]);
    ::close(start[1]);  // all of them start now

    std::map<int, std::vector<int>> winners;
    for (int k = 0; k < kCreators; ++k) {
        auto [pid, fd] = creators[static_cast<std::size_t>(k)];
        std::string won;
        char block[4096];
        for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) won.append(block, static_cast<std::size_t>(n));
        ::close(fd);
        const auto how = wait_for(pid, 60);
        ASSERT_FALSE(how.timed_out);
        ASSERT_TRUE(WIFEXITED(how.status) && WEXITSTATUS(how.status) == 0) << "creator " << k;
        std::size_t at = 0;
        while (at < won.size()) {
            const auto end = won.find(' ', at);
            winners[std::stoi(won.substr(at, end - at))].push_back(k);
            at = end + 1;
        }
    }
    ASSERT_EQ(winners.size(), static_cast<std::size_t>(kNames));
    for (const auto& [n, who] : winners) {
        ASSERT_EQ(who.size(), 1u) << "name " << n << " was created by " << who.size() << " processes";
        EXPECT_EQ(read_file(path("out/" + hex8(n) + ".jpg")), read_file(path("src/" + std::to_string(who[0]) + ".jpg")))
            << "name " << n;
    }
}

}  // namespace

TEST(HostValues, BuffersLetGoServeLaterValuesWithoutChangingAnyHeld) {
    // A run's values, made image after image from the buffers of the ones
    // let go: names and folders of very different lengths, so that buffers
    // move between names, a long one serves a short value and a short one
    // must grow. Each value is what it would be made afresh, and a value
    // still bound is never handed out again.
    using varnolt::job::Name;
    using varnolt::job::Text;
    using varnolt::native::Value;
    ScriptedUuids uuids;
    MemFile progress;
    varnolt::native::Writer writer(progress.fd(), "standard output", false);
    varnolt::native::NativeHost h({"varnolt"}, uuids, writer);
    const std::vector<std::string> names = {
        "a.jpg", std::string(90, 'n') + ".jpeg", "IMG_0001.JPG", ".hidden.jpg", std::string(40, 'x') + ".jpg", "b"};
    const std::string to_dir = "/" + std::string(60, 'd');
    h.bind(Name::to_dir, Value(to_dir));
    const Value kept = h.concat(Value(std::string(50, 'k')), Value(std::string("!")));
    for (int round = 0; round < 3; ++round) {
        for (std::size_t k = 0; k < names.size(); ++k) {
            const std::string folder = k % 2 ? std::string("s") : "/src/" + std::string(20 * k + 1, 'f');
            const std::string path = folder + "/" + names[k];
            varnolt::job::ByteList list;
            list.push_back(path);
            h.bind(Name::paths, Value(std::make_shared<varnolt::job::ByteList>(std::move(list))));
            h.bind(Name::from_file, h.item(h.get(Name::paths), Value(varnolt::native::Int{0})));
            auto [head, tail] = h.split(h.get(Name::from_file));
            EXPECT_EQ(std::get<std::string>(head), folder);
            h.recycle(std::move(head));
            h.bind(Name::name, std::move(tail));
            auto [basename, ext] = h.splitext(h.get(Name::name));
            h.bind(Name::basename, std::move(basename));
            h.bind(Name::ext, std::move(ext));
            h.bind(Name::to_name, h.concat(h.head8(h.uuid_text()), h.get(Name::ext)));
            h.bind(Name::to_file, h.join(h.get(Name::to_dir), h.get(Name::to_name)));
            const Value line = h.format(Text::mapping_format, h.get(Name::name), h.get(Name::to_name));

            const std::string& to_name = std::get<std::string>(h.get(Name::to_name));
            const auto dot = names[k].rfind('.');
            const std::string want_ext = dot == std::string::npos || dot == 0 ? "" : names[k].substr(dot);
            EXPECT_EQ(std::get<std::string>(h.get(Name::from_file)), path);
            EXPECT_EQ(std::get<std::string>(h.get(Name::name)), names[k]);
            EXPECT_EQ(std::get<std::string>(h.get(Name::ext)), want_ext);
            EXPECT_EQ(to_name.size(), 8 + want_ext.size()) << to_name;
            EXPECT_EQ(to_name.substr(8), want_ext);
            EXPECT_EQ(std::get<std::string>(h.get(Name::to_file)), to_dir + "/" + to_name);
            std::string want_line = names[k];
            if (want_line.size() < 30) want_line.resize(30, ' ');
            EXPECT_EQ(std::get<std::string>(line), want_line + " -> " + to_name + "\n");
            EXPECT_EQ(std::get<std::string>(h.get(Name::to_dir)), to_dir);
            EXPECT_EQ(std::get<std::string>(kept), std::string(50, 'k') + "!");
        }
    }
}
