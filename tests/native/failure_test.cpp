// How a run on the native host ends at its first failing step: the
// reported line, the system's error, what stays on disk, and the namespace
// left behind. (Every step's line, and the namespace after a run, are the
// run's, tested on the in-memory host.)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run_fixture.hpp"

namespace {

using namespace varnolt::test;
using varnolt::native::HostError;

using Failure = RunTest;

// Pads a name with spaces to 30 columns, the width of the name column in a mapping line: "a.jpg"
// gets 25 spaces. The name must have at most 30 characters, since the subtraction is unsigned.
std::string padded(const std::string& name) { return name + std::string(30 - name.size(), ' '); }

TEST_F(Failure, EachFailingStepReportsItsLineAndKeepsWhatWasDone) {
    struct Case {
        const char* what;
        // Prepares the folder (the current folder during the run) and gives
        // the arguments after the program name.
        std::function<std::vector<std::string>()> setup;
        int line;
        int error_number;  // 0: not a system error
        std::function<void()> check;
    };
    const std::vector<std::string> unchanged_file = {"file.txt"};
    const std::vector<Case> cases = {
        {"no arguments", [] { return std::vector<std::string>{}; }, 5, 0,
         [&] {
             EXPECT_TRUE(entries(".").empty());
             EXPECT_FALSE(bound(Name::from_dir));
         }},
        {"source only", [] { return std::vector<std::string>{"photos"}; }, 6, 0,
         [&] {
             EXPECT_TRUE(entries(".").empty());
             EXPECT_EQ(bytes(Name::from_dir), "photos");
             EXPECT_FALSE(bound(Name::to_dir));
         }},
        {"destination below a regular file",
         [] {
             write_file("file.txt", "keep");
             return std::vector<std::string>{"photos", "file.txt/out"};
         },
         13, ENOTDIR,
         [&] {
             EXPECT_EQ(entries("."), unchanged_file);
             EXPECT_EQ(read_file("file.txt"), "keep");
             EXPECT_EQ(bytes(Name::to_dir), "file.txt/out");
             EXPECT_FALSE(bound(Name::file_name));
         }},
        {"destination below a device",
         [] {
             return std::vector<std::string>{"photos", "/dev/full/out"};
         },
         13, ENOTDIR, [&] { EXPECT_TRUE(entries(".").empty()); }},
        {"empty destination",
         [] {
             return std::vector<std::string>{"photos", ""};
         },
         13, ENOENT, [&] { EXPECT_TRUE(entries(".").empty()); }},
        {"destination is a regular file",
         [] {
             write_file("file.txt", "keep");
             return std::vector<std::string>{"photos", "file.txt"};
         },
         19, ENOTDIR,
         [&] {
             EXPECT_EQ(entries("."), unchanged_file);
             EXPECT_EQ(read_file("file.txt"), "keep");
             EXPECT_EQ(bytes(Name::file_name), "rename.txt");
             EXPECT_FALSE(bound(Name::rename_file));
         }},
        {"prefix names a missing subfolder",
         [] {
             return std::vector<std::string>{"photos", "out", "missing/p_"};
         },
         19, ENOENT,
         [&] {
             EXPECT_EQ(entries("."), std::vector<std::string>{"out"});
             EXPECT_TRUE(entries("out").empty());
             EXPECT_EQ(bytes(Name::file_name), "missing/p_rename.txt");
         }},
        {"missing source",
         [] {
             return std::vector<std::string>{"photos", "out"};
         },
         31, ENOENT,
         [&] {
             EXPECT_EQ(entries("out"), std::vector<std::string>{"rename.txt"});
             EXPECT_EQ(read_file("out/rename.txt"), "");
             EXPECT_TRUE(file(Name::rename_file).closed());
             EXPECT_TRUE(list(Name::paths).empty());
             EXPECT_FALSE(bound(Name::names));
             EXPECT_FALSE(bound(Name::num));
         }},
        {"empty source",
         [] {
             return std::vector<std::string>{"", "out"};
         },
         31, ENOENT, [&] { EXPECT_EQ(entries("out"), std::vector<std::string>{"rename.txt"}); }},
        {"source neither folder nor regular file",
         [] {
             return std::vector<std::string>{"/dev/null", "out"};
         },
         31, ENOTDIR, [&] { EXPECT_EQ(entries("out"), std::vector<std::string>{"rename.txt"}); }},
        {"listed image missing",
         [] {
             write_file("a.jpg", "A");
             write_file("b.jpg", "B");
             write_file("list.txt", "a.jpg\nmissing.jpg\nb.jpg\n");
             return std::vector<std::string>{"list.txt", "out"};
         },
         48, ENOENT,
         [&] {
             EXPECT_EQ(entries("out"), (std::vector<std::string>{"70000000.jpg", "rename.txt"}));
             EXPECT_EQ(read_file("out/70000000.jpg"), "A");
             // On disk while the run's values are still alive: the log was
             // closed when the run failed.
             EXPECT_EQ(read_file("out/rename.txt"), padded("a.jpg") + " -> 70000000.jpg\n");
             EXPECT_TRUE(file(Name::rename_file).closed());
             EXPECT_EQ(progress(), "1/3 " + padded("a.jpg") + " -> 70000000.jpg\n");
             EXPECT_EQ(integer(Name::i), 1);
             EXPECT_EQ(bytes(Name::from_file), "missing.jpg");
             EXPECT_EQ(bytes(Name::name), "missing.jpg");
             EXPECT_EQ(bytes(Name::to_name), "70000001.jpg");
             EXPECT_EQ(bytes(Name::to_file), "out/70000001.jpg");
             EXPECT_TRUE(file(Name::f).closed());
         }},
        {"selected entry is a folder",
         [] {
             make_dir("photos");
             make_dir("photos/album.jpg");
             return std::vector<std::string>{"photos", "out"};
         },
         48, EISDIR,
         [&] {
             EXPECT_EQ(entries("out"), std::vector<std::string>{"rename.txt"});
             EXPECT_EQ(read_file("out/rename.txt"), "");
             EXPECT_EQ(bytes(Name::from_file), "photos/album.jpg");
         }},
        {"mapping log path is a symbolic link",
         [] {
             make_dir("photos");
             write_file("photos/a.jpg", "A");
             make_dir("out");
             write_file("target.txt", "keep");
             if (::symlink("../target.txt", "out/rename.txt") != 0) ADD_FAILURE() << "symlink";
             return std::vector<std::string>{"photos", "out"};
         },
         19, ELOOP,
         [&] {
             EXPECT_EQ(read_file("target.txt"), "keep");
             EXPECT_EQ(entries("out"), std::vector<std::string>{"rename.txt"});
             EXPECT_FALSE(bound(Name::rename_file));
         }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ScopedCwd cwd(dir.path());
        const auto failure = run(c.setup());
        ASSERT_TRUE(failure) << "the run did not fail";
        const auto f = describe(*failure);
        EXPECT_EQ(f.line, c.line) << f.message;
        if (c.error_number == 0) {
            EXPECT_EQ(f.kind, HostError::Kind::missing_argument) << f.message;
        } else {
            EXPECT_EQ(f.kind, HostError::Kind::system) << f.message;
            EXPECT_EQ(f.error_number, c.error_number) << f.message;
        }
        c.check();
    }
}

// The listed path is not looked at until its copy, so the message can name both the path as listed
// and the destination already made up for it.
TEST_F(Failure, CopyMessageNamesBothPathsAndTheReason) {
    ScopedCwd cwd(tmp.path());
    write_file("list.txt", "photos/x.jpg\n");
    const auto failure = run({"list.txt", "out"});
    ASSERT_TRUE(failure);
    EXPECT_EQ(describe(*failure).message,
              "cannot copy 'photos/x.jpg' to 'out/70000000.jpg': No such file or directory");
}

TEST_F(Failure, ListFileThatCannotBeOpenedFailsAtTheOpen) {
    std::string locked = path("locked.txt");
    // Mode 0 denies reading to an ordinary user, but not to a privileged one, so the open below
    // tries it out first.
    write_file(locked, "a.jpg\n", 0);
    if (const int fd = ::open(locked.c_str(), O_RDONLY); fd >= 0) {
        ::close(fd);
        // Privileged: a kernel attribute file that refuses reading to anyone.
        locked = "/sys/bus/pci/rescan";
        const int fd2 = ::open(locked.c_str(), O_RDONLY);
        if (fd2 >= 0) ::close(fd2);
        struct stat st;
        if (fd2 >= 0 || ::stat(locked.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            GTEST_SKIP() << "no regular file here refuses to be read";
        }
    }
    const auto failure = run({locked, path("out")});
    ASSERT_TRUE(failure);
    EXPECT_EQ(describe(*failure).line, 24);
    EXPECT_EQ(describe(*failure).error_number, EACCES);
    // The name is bound to the open file, so a failed open leaves it unbound.
    EXPECT_FALSE(bound(Name::f));
    EXPECT_EQ(entries(path("out")), std::vector<std::string>{"rename.txt"});
    EXPECT_TRUE(file(Name::rename_file).closed());
}

TEST_F(Failure, ListFileThatCannotBeReadFailsAtTheRead) {
    // A regular file that opens but whose first bytes cannot be read.
    const std::string mem = "/proc/self/mem";
    const int fd = ::open(mem.c_str(), O_RDONLY);
    char byte;
    // Reading at offset 0 asks for address 0 of the process, which is normally not mapped, so the
    // open succeeds and the read fails.
    const bool unreadable = fd >= 0 && ::read(fd, &byte, 1) < 0;
    if (fd >= 0) ::close(fd);
    if (!unreadable) GTEST_SKIP() << mem << " cannot stand in for an unreadable list file here";

    const auto failure = run({mem, path("out")});
    ASSERT_TRUE(failure);
    EXPECT_EQ(describe(*failure).line, 25);
    EXPECT_EQ(describe(*failure).error_number, EIO);
    EXPECT_EQ(file(Name::f).path(), mem);
    EXPECT_FALSE(bound(Name::lines));
    EXPECT_EQ(entries(path("out")), std::vector<std::string>{"rename.txt"});
}

TEST_F(Failure, ProgressWriteErrorEndsTheRunWithTheLogOnDisk) {
    ScopedCwd cwd(tmp.path());
    write_file("a.jpg", "A");
    write_file("b.jpg", "B");
    write_file("list.txt", "a.jpg\nb.jpg\n");
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // Writes to /dev/full fail with ENOSPC. Line buffering makes the first progress line reach it
    // at once, so the failure belongs to the first image and not to a later flush.
    const auto failure = run({"list.txt", "out"}, full, /*line_buffered=*/true);
    ::close(full);
    ASSERT_TRUE(failure);
    EXPECT_EQ(describe(*failure).line, 51);
    EXPECT_EQ(describe(*failure).message, "cannot write to standard output: No space left on device");
    EXPECT_EQ(integer(Name::i), 0);
    EXPECT_EQ(entries("out"), (std::vector<std::string>{"70000000.jpg", "rename.txt"}));
    // The mapping line is written before the progress line, so the image whose progress failed is
    // already in the log.
    EXPECT_EQ(read_file("out/rename.txt"), padded("a.jpg") + " -> 70000000.jpg\n");
    EXPECT_TRUE(file(Name::rename_file).closed());
}

// Lowers the file size limit for a scope; writes beyond it fail with EFBIG
// instead of raising SIGXFSZ.
class ScopedFileSizeLimit {
public:
    // The signal is ignored before the limit is lowered, because its default action would end the
    // whole test process. Only the soft limit changes, so the destructor can raise it again
    // without privileges.
    explicit ScopedFileSizeLimit(rlim_t bytes) : previous_signal_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Undoes the steps in reverse: the limit goes back up before the signal gets its earlier
    // handling again.
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_signal_);
    }

private:
    rlimit previous_{};
    void (*previous_signal_)(int);
};

TEST_F(Failure, MappingLogWriteErrorEndsTheRunWithoutThatImagesCopyOrATornLine) {
    // Each line reaches the file as it is written; the file size limit cuts
    // one line part-way, and the log is cut back to its last whole line.
    // The copy whose line could not be written is removed: the log lists
    // exactly the copies made.
    const std::string photos = path("photos");
    make_dir(photos);
    for (int k = 0; k < 30; ++k) write_file(photos + "/img" + std::to_string(1000 + k) + ".jpg", "x");
    const std::size_t line_size = padded("img1000.jpg").size() + std::string(" -> 70000000.jpg\n").size();
    std::optional<varnolt::job::RunFailure> failure;
    {
        ScopedFileSizeLimit limit(static_cast<rlim_t>(10 * line_size + line_size / 2));
        failure = run({photos, path("out")});
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(describe(*failure).line, 50);
    EXPECT_EQ(describe(*failure).error_number, EFBIG);
    EXPECT_EQ(integer(Name::i), 10);
    EXPECT_EQ(entries(path("out")).size(), 10u + 1u);
    EXPECT_FALSE(exists(bytes(Name::to_file)));
    const auto log = read_file(path("out/rename.txt"));
    EXPECT_EQ(log.size(), 10 * line_size);
    EXPECT_EQ(lines_of(log).size(), 10u);
    EXPECT_EQ(lines_of(progress()).size(), 10u);
}

TEST_F(Failure, CopyThatFailsHalfwayLeavesNoFileOfItsOwn) {
    make_dir(path("photos"));
    write_file(path("photos/small.jpg"), "S");
    write_file(path("photos/big.jpg"), std::string(64 * 1024, 'b'));
    std::optional<varnolt::job::RunFailure> failure;
    {
        // 16 KiB lies between the two images, so the one-byte file is copied and the 64 KiB file
        // fails part-way. The folder's order decides whether the small one came first, and the
        // loop at the end accepts both.
        ScopedFileSizeLimit limit(16 * 1024);
        failure = run({path("photos"), path("out")});
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(describe(*failure).line, 48);
    EXPECT_EQ(describe(*failure).error_number, EFBIG);
    EXPECT_EQ(bytes(Name::from_file), path("photos/big.jpg"));
    EXPECT_FALSE(exists(bytes(Name::to_file)));
    // Only the small image's copy, if it came first, is there.
    for (const auto& n : entries(path("out"))) {
        if (n != "rename.txt") {
            EXPECT_EQ(read_file(path("out/" + n)), "S");
        }
    }
}

TEST_F(Failure, ListedPathWithANulByteIsNotTakenForItsFirstPart) {
    ScopedCwd cwd(tmp.path());
    write_file("a.jpg", "A");
    write_file("list.txt", std::string("a.jpg\0b.jpg\n", 12));
    const auto failure = run({"list.txt", "out"});
    ASSERT_TRUE(failure);
    EXPECT_EQ(describe(*failure).line, 48);
    EXPECT_EQ(describe(*failure).message, "cannot copy 'a.jpg'$'\\0''b.jpg' to 'out/70000000.jpg': embedded null byte");
    EXPECT_EQ(entries("out"), std::vector<std::string>{"rename.txt"});
}

}  // namespace
