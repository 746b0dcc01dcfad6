// End-to-end runs of the built command under faults, signals and hostile
// input: special files, arguments that look like options, signals and
// SIGKILL mid-run, closed standard streams, CR LF lists, a planted link or
// the list file at the mapping log's place, two runs sharing a log, runs
// started together into a new destination, a full destination, and a run
// that selects nothing. Every child has a time limit,
// so a hang fails its test.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/nothing_selected.hpp"
#include "support.hpp"

namespace {

using namespace varnolt::test;

// The path of the built command, set by the build. It also serves as the first argument of each
// child.
const std::string kBinary = VARNOLT_BINARY;
constexpr double kTimeLimit = 30;

// What one finished child left behind: how it ended and all it wrote to its two output streams.
struct Result {
    Waited how;
    std::string out;
    std::string err;
    // A child ended by a signal has no exit status and gives -1, which no real status, 0 to 255,
    // can equal.
    int exit_code() const { return WIFEXITED(how.status) ? WEXITSTATUS(how.status) : -1; }
};

// Runs the built command as a child process in a temporary folder and judges it from outside, by
// its exit, its output and its files. Relative arguments such as "photos" are resolved by the
// child in that folder, while the test itself goes through path().
class Fault : public ::testing::Test {
protected:
    // Runs the command with captured output and a time limit; standard
    // input is /dev/null, or the file `input` names.
    Result varnolt(const std::vector<std::string>& args, const std::string& input = "") {
        // Files in memory take any amount of output, so the child cannot block on them as it could
        // on a pipe that is not read.
        MemFile out, err;
        const int null = ::open(input.empty() ? "/dev/null" : path(input).c_str(), O_RDONLY | O_CLOEXEC);
        const int fds[3] = {null, out.fd(), err.fd()};
        Result r;
        // The output is read after this wait, when the child has written all it will write.
        r.how = wait_for(spawn(command(args), tmp.path(), fds), kTimeLimit);
        ::close(null);
        r.out = out.contents();
        r.err = err.contents();
        return r;
    }
    static std::vector<std::string> command(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kBinary};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    std::string path(std::string_view name) const { return tmp / name; }

    // `count` images of `size` bytes each (every one different) in `dir`;
    // a sparse image is its number and then a hole, which takes no room.
    void make_images(const std::string& dir, int count, std::size_t size = 1, bool sparse = false) {
        make_dir(path(dir));
        for (int k = 0; k < count; ++k) {
            // The names run from img0.jpg without padding, and tests refer to them by number.
            const std::string file = path(dir + "/img" + std::to_string(k) + ".jpg");
            std::string bytes = std::to_string(k) + ":";
            // The size is a minimum: the number and colon are not cut, so with size 1 image 12
            // holds the three bytes "12:". This keeps the contents different, and a copy logged
            // for the wrong source is noticed.
            if (!sparse) bytes.resize(std::max(size, bytes.size()), static_cast<char>('a' + k % 26));
            write_file(file, bytes);
            if (sparse) {
                // Growing the file this way leaves a hole after the number, so 200 images of 3 MiB
                // need hardly any disk space.
                ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
            }
        }
    }

    // Every line of the mapping log is whole and names a whole copy of its
    // source; returns the number of lines.
    std::size_t check_log(const std::string& source_dir, const std::string& log_file) {
        // Compares the log with the folder it lies in. Both paths are relative to the test folder,
        // and the source folder is the one whose names the log's first column holds.
        const auto log = read_file(path(log_file));
        EXPECT_TRUE(log.empty() || log.back() == '\n') << "torn last line";
        // A source name without spaces, its padding, the arrow, and a new name: any prefix, eight
        // hexadecimal digits and .jpg.
        const std::regex line(R"((\S+) +-> (\S*[0-9a-f]{8}\.jpg))");
        // The copies lie beside the log, so "out/-p_rename.txt" gives the folder "out".
        const std::string out_dir = log_file.substr(0, log_file.rfind('/'));
        std::size_t n = 0;
        for (const auto& text : lines_of(log)) {
            std::smatch m;
            if (!std::regex_match(text, m, line)) {
                ADD_FAILURE() << "not a mapping line: " << text;
                // A malformed line fails the test and is left out of the count.
                continue;
            }
            EXPECT_EQ(read_file(path(out_dir + "/" + m[2].str())), read_file(path(source_dir + "/" + m[1].str())))
                << m[2].str();
            ++n;
        }
        return n;
    }
    // Copies in a destination folder: its entries but the log.
    std::size_t copies(const std::string& out_dir) { return entries(path(out_dir)).size() - 1; }

    // Waits until `file` exists and is not empty.
    void wait_for_content(const std::string& file) {
        // Bounds the wait at 20 seconds, so a command that fails before its first line cannot keep
        // the test here.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        struct stat st;
        // Used on the mapping log. Its first content appears once the first image has been copied,
        // so the caller then knows that the run is under way.
        while (::stat(path(file).c_str(), &st) != 0 || st.st_size == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << file << " stayed empty";
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    TempDir tmp;
};

// A pipe whose write end holds only a page, so that a writer that is not
// read from soon blocks.
struct SmallPipe {
    // The read end comes first, then the write end; -1 marks an end that is closed or was not
    // opened.
    int fds[2] = {-1, -1};
    SmallPipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    }
    ~SmallPipe() {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    // Must be called once the child has its own copy of the write end. While the test holds one
    // too, drain() would not see the end of the file. Storing -1 keeps the destructor from closing
    // the number a second time.
    void close_write_end() { ::close(std::exchange(fds[1], -1)); }
    // Reads until end of file.
    std::string drain() {
        std::string all;
        char block[4096];
        for (;;) {
            const ssize_t n = ::read(fds[0], block, sizeof block);
            // An interrupted read is tried again. Any other error counts as the end, like a read
            // of zero bytes.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return all;
            all.append(block, static_cast<std::size_t>(n));
        }
    }
    // True once there is something to read.
    bool wait_readable(int ms) {
        // A hang-up also counts as an event, so this returns true as well when the writer has
        // ended without output.
        pollfd p{fds[0], POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }
};

TEST_F(Fault, SpecialFilesFailAtOnceWithoutBeingOpened) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::vector<std::string> args;
        std::string err;  // a pattern
    };
    const std::vector<Case> cases = {
        {"named pipe entry",
         [&] { ASSERT_EQ(::mkfifo(path("photos/x.jpg").c_str(), 0644), 0); },
         {"photos", "out"},
         R"(varnolt: line 48: cannot copy 'photos/x\.jpg' to 'out/[0-9a-f]{8}\.jpg': it is a named pipe\n)"},
        {"socket entry",
         [&] {
             const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             const std::string name = path("photos/s.jpg");
             ASSERT_LT(name.size(), sizeof addr.sun_path);
             std::strcpy(addr.sun_path, name.c_str());
             ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
             ::close(s);
         },
         {"photos", "out"},
         R"(varnolt: line 48: cannot copy 'photos/s\.jpg' to 'out/[0-9a-f]{8}\.jpg': it is a socket\n)"},
        {"endless device behind a link",
         [&] { ASSERT_EQ(::symlink("/dev/zero", path("photos/zero.jpg").c_str()), 0); },
         {"photos", "out"},
         R"(varnolt: line 48: cannot copy 'photos/zero\.jpg' to 'out/[0-9a-f]{8}\.jpg': it is a character device\n)"},
        {"named pipe as the source",
         [&] { ASSERT_EQ(::mkfifo(path("photos/list").c_str(), 0644), 0); },
         {"photos/list", "out"},
         R"(varnolt: line 31: cannot list folder 'photos/list': Not a directory\n)"},
        {"named pipe at the mapping log",
         [&] {
             make_dir(path("out"));
             ASSERT_EQ(::mkfifo(path("out/rename.txt").c_str(), 0644), 0);
         },
         {"photos", "out"},
         R"(varnolt: line 19: cannot open 'out/rename\.txt' for writing: it is a named pipe without a reader\n)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path("photos"));
        std::filesystem::remove_all(path("out"));
        make_dir(path("photos"));
        c.setup();
        const auto r = varnolt(c.args);
        ASSERT_FALSE(r.how.timed_out) << "the command hung";
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
        EXPECT_EQ(r.out, "");
        // No copy was made: the run took its folder and log back; a folder
        // that was there keeps what it held.
        if (exists(path("out"))) {
            for (const auto& n : entries(path("out"))) EXPECT_EQ(n, "rename.txt");
        }
    }
}

TEST_F(Fault, ArgumentsThatLookLikeOptions) {
    make_images("photos", 2);
    make_images("-dash", 1);
    const auto photos = entries(path("photos"));
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;                // a pattern
        std::string out_start;          // what standard output starts with
        std::vector<std::string> made;  // new entries of the test folder
    };
    const std::string usage = R"(Try 'varnolt --help' for more information\.\n)";
    const std::vector<Case> cases = {
        {{"-x", "photos", "out"}, 2, "varnolt: invalid option -- 'x'\n" + usage, "", {}},
        {{"--bogus", "photos", "out"}, 2, "varnolt: unrecognized option '--bogus'\n" + usage, "", {}},
        {{"photos", "out", "-x"}, 2, "varnolt: invalid option -- 'x'\n" + usage, "", {}},
        {{"--help", "photos", "out"}, 0, "", "Usage: varnolt [OPTION]... SRC DST [PREFIX]\n", {}},
        {{"photos", "out", "--help"}, 0, "", "Usage: varnolt [OPTION]... SRC DST [PREFIX]\n", {}},
        {{"--", "photos", "out"}, 0, "", "1/2 ", {"out"}},
        {{"--", "photos", "out", "-p_"}, 0, "", "1/2 ", {"out"}},
        {{"--", "-dash", "out"}, 0, "", "1/1 ", {"out"}},
        {{"./-dash", "out"}, 0, "", "1/1 ", {"out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::filesystem::remove_all(path("out"));
        const auto r = varnolt(c.args);
        EXPECT_EQ(r.exit_code(), c.exit_code);
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
        EXPECT_TRUE(r.out.starts_with(c.out_start)) << r.out;
        auto expected = c.made;
        expected.insert(expected.end(), {"-dash", "photos"});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries(tmp.path()), expected);
        EXPECT_EQ(entries(path("photos")), photos);
    }
    // The operand after "--" that starts with "-" is the prefix.
    EXPECT_EQ(check_log("-dash", "out/rename.txt"), 1u);
    std::filesystem::remove_all(path("out"));
    varnolt({"--", "photos", "out", "-p_"});
    EXPECT_EQ(check_log("photos", "out/-p_rename.txt"), 2u);
}

// Knows just the three signals the tests use; any other number would come out as SIGHUP.
std::string signal_name(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

// Signals mid-run on a few hundred images, with standard output a pipe
// that is not read until the signal is sent (so the command cannot finish
// before it). The images are large enough to be copied in several chunks,
// so the signal mostly comes during a copy.
class Signalled : public Fault, public ::testing::WithParamInterface<int> {};

TEST_P(Signalled, EndsTheRunWithALogOfTheCopiesMadeAndNoPartialFile) {
    const int sig = GetParam();
    make_images("photos", 200, 3 * 1024 * 1024, /*sparse=*/true);
    SmallPipe pipe;
    MemFile err;
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int fds[3] = {null, pipe.fds[1], err.fd()};
    const pid_t pid = spawn(command({"photos", "out"}), tmp.path(), fds);
    ::close(null);
    pipe.close_write_end();
    wait_for_content("out/rename.txt");
    ASSERT_EQ(::kill(pid, sig), 0);
    pipe.drain();
    const auto how = wait_for(pid, kTimeLimit);
    ASSERT_FALSE(how.timed_out) << "the command hung";

    // Ended by the signal itself: a shell reports 128 + its number.
    ASSERT_TRUE(WIFSIGNALED(how.status)) << "exit status " << WEXITSTATUS(how.status) << ": " << err.contents();
    EXPECT_EQ(WTERMSIG(how.status), sig);
    EXPECT_TRUE(
        std::regex_match(err.contents(), std::regex("varnolt: line [0-9]+: interrupted by " + signal_name(sig) + "\n")))
        << err.contents();
    const auto lines = check_log("photos", "out/rename.txt");
    EXPECT_EQ(copies("out"), lines);
    EXPECT_GE(lines, 1u);
    RecordProperty("copies", static_cast<int>(lines));
}

TEST_P(Signalled, WhileBlockedOnStandardOutputEndsTheRunAtTheProgressLine) {
    const int sig = GetParam();
    // Enough progress output to block on the pipe mid-run.
    make_images("photos", 1500);
    // 1500 progress lines of at least 54 bytes make some 81000 bytes, far more than the page the
    // pipe holds.
    SmallPipe pipe;
    MemFile err;
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int fds[3] = {null, pipe.fds[1], err.fd()};
    const pid_t pid = spawn(command({"photos", "out"}), tmp.path(), fds);
    ::close(null);
    pipe.close_write_end();
    ASSERT_TRUE(pipe.wait_readable(20000));
    // Still blocked: nothing is read from the pipe until it has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::kill(pid, sig), 0);
    const auto how = wait_for(pid, kTimeLimit);
    ASSERT_FALSE(how.timed_out) << "the command hung";
    ASSERT_TRUE(WIFSIGNALED(how.status));
    EXPECT_EQ(WTERMSIG(how.status), sig);
    EXPECT_EQ(err.contents(), "varnolt: line 51: interrupted by " + signal_name(sig) + "\n");
    const auto lines = check_log("photos", "out/rename.txt");
    // The blocked image already has its copy and its mapping line, both made before the progress
    // line, so the counts are still equal.
    EXPECT_EQ(copies("out"), lines);
    EXPECT_LT(lines, 1500u);
}

TEST_F(Fault, ASignalIgnoredAtTheStartStaysIgnored) {
    // As under nohup: the run goes on to its end.
    make_images("photos", 1500);
    SmallPipe pipe;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int fds[3] = {null, pipe.fds[1], null};
    // An ignored signal stays ignored across exec, so the command starts with SIGHUP ignored. As
    // exec keeps the process number, the signal sent below reaches the command itself and not a
    // shell around it. The shell's $0 is the binary's path.
    const pid_t pid = spawn({"/bin/sh", "-c", "trap '' HUP; exec \"$0\" photos out", kBinary}, tmp.path(), fds);
    ::close(null);
    pipe.close_write_end();
    ASSERT_TRUE(pipe.wait_readable(20000));
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    // Reading lets the blocked run go on. All 1500 progress lines must come, so the signal cost
    // nothing.
    EXPECT_EQ(lines_of(pipe.drain()).size(), 1500u);
    const auto how = wait_for(pid, kTimeLimit);
    EXPECT_EQ(WIFEXITED(how.status) ? WEXITSTATUS(how.status) : -1, 0);
    EXPECT_EQ(check_log("photos", "out/rename.txt"), 1500u);
}

// Runs both signal tests once for each of the three signals and puts the signal's name, not an
// index, into the test's name.
INSTANTIATE_TEST_SUITE_P(Fault, Signalled, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& p) { return signal_name(p.param); });

// SIGKILL cannot be caught, so nothing is tidied up and the files show the order in which the run
// writes them.
TEST_F(Fault, SigkillMidRunLeavesAtMostOneCopyWithoutItsLineAndNoTornLine) {
    make_images("photos", 200, 3 * 1024 * 1024, /*sparse=*/true);
    SmallPipe pipe;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int fds[3] = {null, pipe.fds[1], null};
    const pid_t pid = spawn(command({"photos", "out"}), tmp.path(), fds);
    ::close(null);
    pipe.close_write_end();
    // The pipe is not read, and 200 progress lines do not fit into its page, so the run cannot
    // finish before the kill.
    wait_for_content("out/rename.txt");
    // Somewhere after the first few lines.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const auto how = wait_for(pid, kTimeLimit);
    ASSERT_TRUE(WIFSIGNALED(how.status));

    const auto lines = check_log("photos", "out/rename.txt");
    EXPECT_GE(lines, 1u);
    EXPECT_GE(copies("out"), lines);
    // An image's copy comes before its line, so a kill between the two, or during the copy, leaves
    // one file more than there are lines. That extra file may be incomplete; the logged ones were
    // compared with their sources.
    EXPECT_LE(copies("out"), lines + 1);
}

TEST_F(Fault, ClosedStandardStreamsAreNotTakenByTheRunsFiles) {
    make_images("photos", 5);
    write_file(path("list.txt"), "photos/img0.jpg\nphotos/img1.jpg\nphotos/missing.jpg\n");
    struct Case {
        const char* what;
        std::vector<int> closed;
        std::vector<std::string> args;
        int exit_code;
        std::string err;
        std::size_t lines;
    };
    const std::vector<Case> cases = {
        // Fails at the first progress line, after that image's copy and line.
        {"standard output",
         {1},
         {"photos", "out"},
         1,
         "varnolt: line 51: cannot write to standard output: Bad file descriptor\n",
         1},
        // The message goes nowhere, and not into the mapping log.
        {"standard input and error, failing run", {0, 2}, {"list.txt", "out"}, 1, "", 2},
        {"all three", {0, 1, 2}, {"photos", "out"}, 1, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path("out"));
        MemFile out, err;
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int fds[3] = {null, out.fd(), err.fd()};
        for (int k : c.closed) fds[k] = -1;
        const auto how = wait_for(spawn(command(c.args), tmp.path(), fds), kTimeLimit);
        ::close(null);
        ASSERT_FALSE(how.timed_out);
        EXPECT_EQ(WIFEXITED(how.status) ? WEXITSTATUS(how.status) : -1, c.exit_code);
        EXPECT_EQ(err.contents(), c.err);
        EXPECT_EQ(check_log("photos", "out/rename.txt"), c.lines);
        EXPECT_EQ(copies("out"), c.lines);
    }
}

TEST_F(Fault, ListFileWithCrLfLineEnds) {
    make_images("photos", 3);
    // Two lines with CR LF, an empty one, and a last line without any line end. The CR must not
    // become part of a name, and the empty line must not count as an image.
    write_file(path("list.txt"), "photos/img0.jpg\r\nphotos/img1.jpg\r\n\r\nphotos/img2.jpg");
    const auto r = varnolt({"list.txt", "out"});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(check_log("photos", "out/rename.txt"), 3u);
    EXPECT_EQ(copies("out"), 3u);
}

TEST_F(Fault, MappingLogIsNeitherALinksTargetNorTheListFile) {
    make_images("photos", 2);
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::vector<std::string> args;
        std::string err;
        std::function<void()> check;
        std::string input = "";
    };
    const std::vector<Case> cases = {
        {"link planted at the log",
         [&] {
             write_file(path("target.txt"), "keep");
             make_dir(path("out"));
             ASSERT_EQ(::symlink("../target.txt", path("out/rename.txt").c_str()), 0);
         },
         {"photos", "out"},
         "varnolt: line 19: cannot open 'out/rename.txt' for writing: it is a symbolic link\n",
         [&] { EXPECT_EQ(read_file(path("target.txt")), "keep"); }},
        {"dangling link planted at the log",
         [&] {
             make_dir(path("out"));
             ASSERT_EQ(::symlink("../created.txt", path("out/t_rename.txt").c_str()), 0);
         },
         {"photos", "out", "t_"},
         "varnolt: line 19: cannot open 'out/t_rename.txt' for writing: it is a symbolic link\n",
         [&] { EXPECT_FALSE(exists(path("created.txt"))); }},
        {"list file that is the log",
         [&] {
             make_dir(path("out"));
             write_file(path("out/t_rename.txt"), "photos/img0.jpg\n");
         },
         {"out/t_rename.txt", "out", "t_"},
         "varnolt: line 19: cannot open 'out/t_rename.txt' for writing: it is the list file 'out/t_rename.txt'\n",
         [&] { EXPECT_EQ(read_file(path("out/t_rename.txt")), "photos/img0.jpg\n"); }},
        {"standard input that is the log",
         [&] {
             make_dir(path("out"));
             write_file(path("out/rename.txt"), "photos/img0.jpg\n");
         },
         {"-", "out"},
         "varnolt: line 19: cannot open 'out/rename.txt' for writing: it is the list file '/dev/stdin'\n",
         [&] { EXPECT_EQ(read_file(path("out/rename.txt")), "photos/img0.jpg\n"); },
         "out/rename.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path("out"));
        c.setup();
        const auto r = varnolt(c.args, c.input);
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(entries(path("out")).size(), 1u);
        c.check();
    }
}

TEST_F(Fault, ASecondRunSharingTheLogIsRefusedUnlessItAppendsAndThenWaitsForIt) {
    // Enough progress output for the first run to block on its standard
    // output mid-run, with the mapping log open.
    constexpr int kImages = 1500;
    make_images("photos", kImages);
    make_images("more", 3);
    SmallPipe pipe;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int fds[3] = {null, pipe.fds[1], null};
    const pid_t first = spawn(command({"photos", "out"}), tmp.path(), fds);
    pipe.close_write_end();
    ASSERT_TRUE(pipe.wait_readable(20000));

    // A run that empties the log or reads it back (-u) is refused.
    for (const auto& args : {std::vector<std::string>{"photos", "out"}, {"-u", "photos", "out"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto before = entries(path("out")).size();
        const auto r = varnolt(args);
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.err, "varnolt: line 19: cannot open 'out/rename.txt' for writing: another run is writing to it\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(entries(path("out")).size(), before);
    }

    // One that appends waits; on a terminal it says so, and Ctrl-C ends
    // the wait with nothing done.
    if (Terminal terminal; terminal.ok()) {
        const auto before = entries(path("out")).size();
        const int tfds[3] = {null, null, terminal.fd()};
        // With -q too: the wait is no progress line.
        const pid_t waiting = spawn(command({"-q", "-a", "more", "out"}), tmp.path(), tfds);
        const std::string notice = "varnolt: waiting for another run to finish writing to 'out/rename.txt'\n";
        EXPECT_EQ(terminal.read_until(notice, 20000), notice);
        ASSERT_EQ(::kill(waiting, SIGINT), 0);
        const auto how = wait_for(waiting, kTimeLimit);
        ASSERT_FALSE(how.timed_out) << "the wait went on";
        EXPECT_TRUE(WIFSIGNALED(how.status) && WTERMSIG(how.status) == SIGINT) << how.status;
        EXPECT_EQ(terminal.read_until("\n", 20000), "varnolt: line 19: interrupted by SIGINT\n");
        EXPECT_EQ(entries(path("out")).size(), before);
    } else {
        std::printf("no pseudo-terminals here (posix_openpt fails): the notice is not tried\n");
    }
    MemFile out, err;
    const int afds[3] = {null, out.fd(), err.fd()};
    const pid_t appending = spawn(command({"-a", "more", "out"}), tmp.path(), afds);
    ::close(null);

    pipe.drain();
    const auto how = wait_for(first, kTimeLimit);
    EXPECT_EQ(WIFEXITED(how.status) ? WEXITSTATUS(how.status) : -1, 0);
    const auto appended = wait_for(appending, kTimeLimit);
    EXPECT_EQ(WIFEXITED(appended.status) ? WEXITSTATUS(appended.status) : -1, 0) << err.contents();
    // Off a terminal, the wait is silent.
    EXPECT_EQ(err.contents(), "");
    EXPECT_EQ(lines_of(out.contents()).size(), 3u);
    // The first run's lines, then the appended ones.
    const auto lines = lines_of(read_file(path("out/rename.txt")));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kImages + 3));
    for (std::size_t k = kImages; k < lines.size(); ++k) EXPECT_TRUE(lines[k].starts_with("img")) << lines[k];
    EXPECT_EQ(copies("out"), static_cast<std::size_t>(kImages + 3));
}

// Runs started at the same moment: each one waits in a shell for the end of
// its standard input, a pipe that the test closes once all have started.
std::vector<Result> started_together(const std::vector<std::vector<std::string>>& runs, const std::string& cwd) {
    int start[2];
    if (::pipe2(start, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    std::vector<std::pair<MemFile, MemFile>> outputs(runs.size());
    std::vector<pid_t> pids;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "read go; exec \"$0\" \"$@\"", kBinary};
        argv.insert(argv.end(), runs[k].begin(), runs[k].end());
        const int fds[3] = {start[0], outputs[k].first.fd(), outputs[k].second.fd()};
        pids.push_back(spawn(argv, cwd, fds));
    }
    ::close(start[0]);
    ::close(start[1]);
    std::vector<Result> results(runs.size());
    for (std::size_t k = 0; k < runs.size(); ++k) {
        results[k].how = wait_for(pids[k], kTimeLimit);
        results[k].out = outputs[k].first.contents();
        results[k].err = outputs[k].second.contents();
    }
    return results;
}

TEST_F(Fault, RunsStartedTogetherIntoANewDestinationAllSucceed) {
    constexpr int kRuns = 6;
    constexpr int kRounds = 15;
    // Each run copies images of its own: two listed, or three in a folder.
    make_images("photos", 2 * kRuns);
    for (int k = 0; k < kRuns; ++k) {
        write_file(path("list" + std::to_string(k) + ".txt"),
                   "photos/img" + std::to_string(2 * k) + ".jpg\nphotos/img" + std::to_string(2 * k + 1) + ".jpg\n");
        make_images("src" + std::to_string(k), 3);
    }
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(int)> args;  // of run k
        std::string made;                                   // the new folder the rounds remove
        std::function<void()> check;
    };
    // One log with every image exactly once, each line whole.
    const auto shared_log = [&](const std::string& log) {
        EXPECT_EQ(check_log("photos", log), static_cast<std::size_t>(2 * kRuns));
        std::map<std::string, int> listed;
        for (const auto& line : lines_of(read_file(path(log)))) ++listed[line.substr(0, line.find(' '))];
        EXPECT_EQ(listed.size(), static_cast<std::size_t>(2 * kRuns));
        for (const auto& [name, n] : listed) EXPECT_EQ(n, 1) << name;
        EXPECT_EQ(copies(log.substr(0, log.rfind('/'))), static_cast<std::size_t>(2 * kRuns));
    };
    const std::vector<Case> cases = {
        {"-a into a new folder",
         [](int k) {
             return std::vector<std::string>{"-q", "-a", "list" + std::to_string(k) + ".txt", "out"};
         },
         "out", [&] { shared_log("out/rename.txt"); }},
        {"-a into a new folder with new parents",
         [](int k) {
             return std::vector<std::string>{"-q", "-a", "list" + std::to_string(k) + ".txt", "new/a/out"};
         },
         "new", [&] { shared_log("new/a/out/rename.txt"); }},
        {"sibling folders under a new parent",
         [](int k) {
             return std::vector<std::string>{"-q", "src" + std::to_string(k), "pics/2024/card" + std::to_string(k)};
         },
         "pics",
         [&] {
             for (int k = 0; k < kRuns; ++k) {
                 const std::string card = "pics/2024/card" + std::to_string(k);
                 EXPECT_EQ(check_log("src" + std::to_string(k), card + "/rename.txt"), 3u) << card;
                 EXPECT_EQ(copies(card), 3u) << card;
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::string>> runs;
        for (int k = 0; k < kRuns; ++k) runs.push_back(c.args(k));
        for (int round = 0; round < kRounds && !HasFailure(); ++round) {
            SCOPED_TRACE(round);
            std::filesystem::remove_all(path(c.made));
            for (const auto& r : started_together(runs, tmp.path())) {
                ASSERT_FALSE(r.how.timed_out) << "a run hung";
                EXPECT_EQ(r.exit_code(), 0) << r.err;
                EXPECT_EQ(r.err, "");
            }
            c.check();
        }
    }

    // Where a file stands on the way, every run still fails at line 13.
    write_file(path("file"), "keep");
    std::vector<std::vector<std::string>> runs;
    for (int k = 0; k < kRuns; ++k) runs.push_back({"-a", "list" + std::to_string(k) + ".txt", "file/out"});
    for (const auto& r : started_together(runs, tmp.path())) {
        ASSERT_FALSE(r.how.timed_out) << "a run hung";
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.err, "varnolt: line 13: cannot create folder 'file/out': Not a directory\n");
    }
    EXPECT_EQ(read_file(path("file")), "keep");
}

TEST_F(Fault, AppendKeepsTheEarlierRunsLines) {
    make_images("photos", 3);
    EXPECT_EQ(varnolt({"photos", "out"}).exit_code(), 0);
    const auto first = read_file(path("out/rename.txt"));
    const auto r = varnolt({"--append", "photos", "out"});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    const auto log = read_file(path("out/rename.txt"));
    EXPECT_TRUE(log.starts_with(first));
    // The second run copies the same three images again under new names, which gives six lines and
    // six copies.
    EXPECT_EQ(check_log("photos", "out/rename.txt"), 6u);
    EXPECT_EQ(copies("out"), 6u);
    // Without it, the log is emptied as before.
    EXPECT_EQ(varnolt({"photos", "out"}).exit_code(), 0);
    EXPECT_EQ(check_log("photos", "out/rename.txt"), 3u);
}

TEST_F(Fault, AppendAfterALastLineWithoutItsLineEndStartsANewLine) {
    make_images("photos", 2);
    make_dir(path("out"));
    // A mapping line in the usual layout but without its line end, as an interrupted write or an
    // editor may leave it.
    write_file(path("out/rename.txt"), "old.jpg                        -> 00000000.jpg");
    const auto r = varnolt({"-a", "photos", "out"});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    const auto lines = lines_of(read_file(path("out/rename.txt")));
    // The old line and two new ones. Had the first new line been joined to the old one, there
    // would be two.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "old.jpg                        -> 00000000.jpg");
    EXPECT_TRUE(lines[1].starts_with("img")) << lines[1];
}

TEST_F(Fault, FullDestinationEndsTheRunWithWholeCopiesAndLines) {
    // A small file system of its own, in a mount namespace of this test's
    // process, so that nothing stays mounted after it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no mount namespace here (" << std::strerror(errno) << "): a full destination is not tried";
    }
    make_dir(path("small"));
    if (::mount("tmpfs", path("small").c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno) << "): a full destination is not tried";
    }
    struct Unmount {
        std::string dir;
        ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
    } unmount{path("small")};
    make_images("photos", 20, 40 * 1024);
    const auto r = varnolt({"photos", "small/out"});
    EXPECT_EQ(r.exit_code(), 1);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(r.err, m, std::regex("varnolt: line (48|50): cannot [^\n]*: No space left on device\n")))
        << r.err;
    const auto lines = check_log("photos", "small/out/rename.txt");
    EXPECT_GE(lines, 1u);
    EXPECT_LT(lines, 20u);
    // A copy that failed is gone; a line that failed leaves its copy.
    EXPECT_EQ(copies("small/out"), lines + (m[1] == "50" ? 1 : 0));
}

TEST_F(Fault, AFileSizeLimitFailsTheCopyThatPassesItAndLeavesNoPartialCopy) {
    // Under "ulimit -f 1000" (at most 1 MB): a large image between two
    // small ones.
    make_images("photos", 2, 1024);
    // Shells count the limit in blocks of 512 or 1024 bytes, so it is about 0.5 or 1 MB. The 3 MiB
    // image is above both and the 1 KiB images are below both.
    write_file(path("photos/big.jpg"), std::string(3 * 1024 * 1024, 'b'));
    write_file(path("list.txt"), "photos/img0.jpg\nphotos/big.jpg\nphotos/img1.jpg\n");
    MemFile out, err;
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int fds[3] = {null, out.fd(), err.fd()};
    const auto how = wait_for(
        spawn({"/bin/sh", "-c", "ulimit -f 1000 && exec \"$0\" list.txt out", kBinary}, tmp.path(), fds), kTimeLimit);
    ::close(null);
    ASSERT_FALSE(how.timed_out);
    // The signal for passing the limit would end the command by default. A normal exit shows that
    // it met a write error and could report it.
    ASSERT_TRUE(WIFEXITED(how.status)) << "ended by signal " << WTERMSIG(how.status);
    EXPECT_EQ(WEXITSTATUS(how.status), 1);
    EXPECT_TRUE(std::regex_match(
        err.contents(),
        std::regex(R"(varnolt: line 48: cannot copy 'photos/big\.jpg' to 'out/[0-9a-f]{8}\.jpg': File too large\n)")))
        << err.contents();
    // The image before the large one is done, and the one after it is not reached.
    EXPECT_EQ(check_log("photos", "out/rename.txt"), 1u);
    EXPECT_EQ(copies("out"), 1u);
}

TEST_F(Fault, ASignalWhileASourcesLeaseIsBrokenEndsTheRun) {
    // The lease's holder never lets it go: the copy waits until the signal.
    make_images("photos", 1, 1024);
    LeaseHolder holder(path("photos/img0.jpg"), F_WRLCK, "", /*let_go=*/false);
    if (holder.error() != 0) GTEST_SKIP() << "no lease on this file system: " << std::strerror(holder.error());
    MemFile out, err;
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int fds[3] = {null, out.fd(), err.fd()};
    const pid_t pid = spawn(command({"photos", "out"}), tmp.path(), fds);
    ::close(null);
    const bool broken = holder.wait_for_break(20000);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    const auto how = wait_for(pid, kTimeLimit);
    ASSERT_TRUE(broken) << err.contents();
    ASSERT_FALSE(how.timed_out) << "the command hung";
    ASSERT_TRUE(WIFSIGNALED(how.status)) << "exit status " << WEXITSTATUS(how.status) << ": " << err.contents();
    EXPECT_EQ(WTERMSIG(how.status), SIGINT);
    EXPECT_EQ(err.contents(), "varnolt: line 48: interrupted by SIGINT\n");
    // Stopped before its first copy: no folder or log of its own is left.
    EXPECT_FALSE(exists(path("out")));
}

TEST_F(Fault, NothingSelectedSaysSoOnStandardError) {
    make_dir(path("cam"));
    for (const char* n : {"IMG_1.JPG", "IMG_2.JPG", "IMG_3.Jpg", "clip.mov"})
        write_file(path("cam/" + std::string(n)), n);
    make_dir(path("empty"));
    write_file(path("list.txt"), "cam/IMG_1.JPG\r\nnotes.txt\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"cam", "out"}, "varnolt: no names ending in \".jpg\" in 'cam' (2 end in \".JPG\", 1 in \".Jpg\")\n"},
        {{"empty", "out"}, "varnolt: no names ending in \".jpg\" in 'empty'\n"},
        {{"list.txt", "out"}, "varnolt: no lines ending in \".jpg\" in 'list.txt' (1 ends in \".JPG\")\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto r = varnolt(c.args);
        EXPECT_EQ(r.exit_code(), 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(path("out")));
    }
}

TEST(NothingSelected, WordingFollowsWhatIsSelected) {
    using varnolt::cli::ListedIn;
    using varnolt::cli::SelectedBy;
    const std::vector<std::string> names = {"a.JPG", "b.JPEG", "c.png"};
    EXPECT_EQ(varnolt::cli::nothing_selected(SelectedBy{{".jpg", ".jpeg"}, false}, "'d'", ListedIn::folder, names),
              "no names ending in \".jpg\" or \".jpeg\" in 'd' (1 ends in \".JPEG\", 1 in \".JPG\")");
    EXPECT_EQ(
        varnolt::cli::nothing_selected(SelectedBy{{".jpg", ".jpeg", ".jpe"}, true}, "'d'", ListedIn::folder, names),
        "no names ending in \".jpg\", \".jpeg\" or \".jpe\" (in any letter case) in 'd'");
}

}  // namespace
