// The mapping log and the destination agree, whatever happens to a run:
// a link is no copy, a kill leaves no partial copy, the destination and the
// log are never sources, two -u runs never both copy an image, names with
// line ends and logs of the other system are read back, a failing run keeps
// its log, -n foresees the run, and -u decides from little.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using namespace varnolt::test;
namespace fs = std::filesystem;

const std::string kBinary = VARNOLT_BINARY;

// One mapping line: the name as logged (padding dropped) and the copy.
struct Mapping {
    std::string name;
    std::string copy;
};

// The mapping lines of `log`, each "NAME -> COPY".
std::vector<Mapping> mappings(const std::string& log) {
    std::vector<Mapping> out;
    for (const auto& line : lines_of(log)) {
        const auto arrow = line.rfind(" -> ");
        if (arrow == std::string::npos) continue;
        std::string name = line.substr(0, arrow);
        while (name.size() > 1 && name.back() == ' ') name.pop_back();
        out.push_back({name, line.substr(arrow + 4)});
    }
    return out;
}

bool is_copy_name(const std::string& name) { return std::regex_match(name, std::regex("[0-9a-f]{8}\\.[A-Za-z]+")); }

class Record : public ::testing::Test {
protected:
    Outcome varnolt(const std::vector<std::string>& args, std::string_view input = {}) {
        std::vector<std::string> argv = {kBinary};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, tmp.path(), input);
    }
    std::string path(std::string_view name) const { return tmp / name; }
    // `count` images of distinct content in `dir`.
    void make_images(const std::string& dir, int count, std::size_t size = 100) {
        make_dir(path(dir));
        for (int k = 0; k < count; ++k) {
            const std::string name = "IMG_" + std::to_string(1000 + k) + ".jpg";
            write_file(path(dir + "/" + name), std::string(size, static_cast<char>('a' + k % 26)) + name);
        }
    }
    std::vector<Mapping> log_of(const std::string& dst, const std::string& prefix = "") {
        return mappings(read_file(path(dst + "/" + prefix + "rename.txt")));
    }

    TempDir tmp;
};

// A logged copy that is a link back to its source, a folder or a pipe is no
// copy: -u copies the image again.
TEST_F(Record, ALoggedCopyThatIsNoFileOfItsOwnIsCopiedAgain) {
    make_images("src", 4);
    ASSERT_EQ(varnolt({"-u", "src", "out"}).exit_code(), 0);
    const auto first = log_of("out");
    ASSERT_EQ(first.size(), 4u);
    std::map<std::string, std::string> replaced;
    const auto copy = [&](std::size_t k) { return path("out/" + first[k].copy); };
    ASSERT_TRUE(fs::remove(copy(0)));
    fs::create_symlink("../src/" + first[0].name, copy(0));
    ASSERT_TRUE(fs::remove(copy(1)));
    fs::create_hard_link(path("src/" + first[1].name), copy(1));
    ASSERT_TRUE(fs::remove(copy(2)));
    make_dir(copy(2));
    const auto r = varnolt({"-u", "src", "out"});
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;
    const auto after = log_of("out");
    ASSERT_EQ(after.size(), 7u);
    for (std::size_t k = 4; k < 7; ++k) {
        struct stat st;
        ASSERT_EQ(::lstat(path("out/" + after[k].copy).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << after[k].name;
        EXPECT_EQ(read_file(path("out/" + after[k].copy)), read_file(path("src/" + after[k].name)));
    }
}

// DST inside SRC with -r, and DST = SRC: the earlier copies and the log are
// never sources, so a rerun with -u copies nothing and a plain -r run
// copies only the images.
TEST_F(Record, TheDestinationAndItsLogAreNeverSources) {
    make_images("card", 3);
    for (const auto& [args, dst] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-r", "-u", "card", "card/out"}, "card/out"},
             {{"-u", "card", "card"}, "card"},
             {{"-u", "-e", "jpg,txt", "card", "card"}, "card"},
         }) {
        SCOPED_TRACE(dst + " " + args[1]);
        for (int round = 0; round < 2; ++round) {
            const auto r = varnolt(args);
            ASSERT_EQ(r.exit_code(), 0) << r.err;
            EXPECT_EQ(lines_of(r.out).size(), round == 0 ? 3u : 0u) << r.out;
        }
        for (const auto& m : log_of(dst)) {
            EXPECT_TRUE(m.name.starts_with("IMG_")) << m.name;
        }
        EXPECT_EQ(log_of(dst).size(), 3u);
        remove_tree(path("card"));
        make_images("card", 3);
    }
    // A plain -r run into a folder below the source, twice.
    for (int round = 0; round < 2; ++round) {
        const auto r = varnolt({"-r", "card", "card/out"});
        ASSERT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;
    }
    // -n plans what the run does: the log it would create in SRC, which -e
    // selects, is no source either.
    const auto plan = varnolt({"-n", "-e", "jpg,txt", "card", "card"});
    EXPECT_EQ(plan.exit_code(), 0) << plan.err;
    EXPECT_EQ(plan.out.find("rename.txt ->"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("3/3 "), std::string::npos) << plan.out;
}

// A name that holds a line end (from a NUL-terminated list) is read back
// from its mapping line across the lines it spans.
TEST_F(Record, ANameHoldingALineEndIsFoundInTheLog) {
    make_dir(path("src"));
    const std::vector<std::string> names = {"two\nlines.jpg", "a very long name that spans\nthe column.jpg",
                                            "\nstarts with one.jpg", "plain.jpg"};
    std::string list;
    for (const auto& n : names) {
        write_file(path("src/" + n), "bytes of " + n);
        list += path("src/" + n) + '\0';
    }
    for (int round = 0; round < 2; ++round) {
        const auto r = varnolt({"-u", "-0", "-", "out"}, list);
        ASSERT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(entries(path("out")).size(), names.size() + 1) << "round " << round;
    }
}

// -u finds the earlier copy of every name, whatever line ends or arrows
// the name, a -r folder or the prefix holds: a rerun copies nothing.
TEST_F(Record, EveryEarlierCopyIsFoundWhateverItsNameHolds) {
    const std::string mapping_like = std::string(40, 'Q') + " -> 0badf00d.jpg\nrest.jpg";
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"-u", "src", "out"}, {"a\r\nb.jpg", "plain.jpg", "\r\nfirst.jpg", "end\r\n.jpg"}},
        {{"-u", "src", "out"}, {mapping_like, "rest.jpg"}},
        {{"-u", "src", "out"}, {"x -> 0badf00d.jpg", "two -> arrows -> y.jpg"}},
        {{"-r", "-u", "src", "out"}, {"a\r\nb/x.jpg", "a\r\nb/c\nd/y.jpg", "x.jpg"}},
        {{"-u", "src", "out", "p\n"}, {"plain.jpg", "a\nb.jpg"}},
        {{"-u", "src", "out", "p\r\n -> "}, {"plain.jpg", "a\r\nb.jpg"}},
    };
    for (const auto& [args, names] : cases) {
        SCOPED_TRACE(names.front());
        for (const auto& n : names) {
            fs::create_directories(fs::path(path("src/" + n)).parent_path());
            write_file(path("src/" + n), "bytes of " + n);
        }
        for (int round = 0; round < 2; ++round) {
            const auto r = varnolt(args);
            ASSERT_EQ(r.exit_code(), 0) << r.err;
            EXPECT_EQ(entries(path("out")).size(), names.size() + 1) << "round " << round;
            if (round == 1) {
                EXPECT_EQ(r.out, "");
            }
        }
        remove_tree(path("src"));
        remove_tree(path("out"));
    }
}

// With DST = SRC, a copy that a run stopped between the copy and its line
// left without a line (a copy's name, the bytes and the time of an image)
// is no new image for -u; a file merely named like a copy is one.
TEST_F(Record, ACopyLeftWithoutItsLineIsNoImage) {
    make_images("card", 2);
    ASSERT_EQ(varnolt({"-u", "card", "card", "t_"}).exit_code(), 0);
    write_file(path("card/IMG_2000.jpg"), "taken after the first import");
    const struct timespec times[2] = {{1000, 0}, {2000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("card/IMG_2000.jpg").c_str(), times, 0), 0);
    // What a kill right after the copy's link leaves.
    fs::copy_file(path("card/IMG_2000.jpg"), path("card/t_0badf00d.jpg"));
    ASSERT_EQ(::utimensat(AT_FDCWD, path("card/t_0badf00d.jpg").c_str(), times, 0), 0);
    // Named like a copy, its own bytes; and with another image's bytes but
    // not its time.
    write_file(path("card/t_12345678.jpg"), "an image of its own");
    fs::copy_file(path("card/IMG_2000.jpg"), path("card/t_87654321.jpg"));
    const auto r = varnolt({"-u", "card", "card", "t_"});
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    std::set<std::string> copied;
    for (const auto& m : log_of("card", "t_")) copied.insert(m.name);
    EXPECT_EQ(copied, (std::set<std::string>{"IMG_1000.jpg", "IMG_1001.jpg", "IMG_2000.jpg", "t_12345678.jpg",
                                             "t_87654321.jpg"}))
        << r.out;
    EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;
}

// -u looks at a source and a logged copy by lstat or stat before it opens
// either: a source that is a link to a named pipe, or a logged copy that is
// one, is never opened (as a device would not be).
TEST_F(Record, UpdateOpensNoPipeItCompares) {
    for (const bool source : {true, false}) {
        SCOPED_TRACE(source ? "source" : "logged copy");
        make_dir(path("src"));
        write_file(path("src/a.jpg"), "bytes");
        ASSERT_EQ(varnolt({"-u", "src", "out"}).exit_code(), 0);
        const auto first = log_of("out");
        ASSERT_EQ(first.size(), 1u);
        const std::string pipe = source ? path("pipe") : path("out/" + first[0].copy);
        if (!source) {
            ASSERT_TRUE(fs::remove(pipe));
        }
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
        if (source) {
            ASSERT_TRUE(fs::remove(path("src/a.jpg")));
            fs::create_symlink(pipe, path("src/a.jpg"));
        }
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, pipe.c_str(), IN_OPEN), 0);
        const auto r = varnolt({"-u", "src", "out"});
        char events[4096];
        EXPECT_LT(::read(watch, events, sizeof events), 0) << "the pipe was opened";
        ::close(watch);
        if (source) {
            EXPECT_EQ(r.exit_code(), 1);
            EXPECT_NE(r.err.find("line 48: cannot copy"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("named pipe"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.exit_code(), 0) << r.err;
            EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
        }
        remove_tree(path("src"));
        remove_tree(path("out"));
        fs::remove(path("pipe"));
    }
}

// A log written on Windows pads names to 30 characters and ends its lines
// in CR LF: -u here finds its copies.
TEST_F(Record, ALogOfTheOtherSystemIsRead) {
    make_dir(path("src"));
    make_dir(path("out"));
    const std::string name = "caf\xc3\xa9.jpg";  // 8 characters in 9 bytes
    write_file(path("src/" + name), "coffee");
    write_file(path("out/0123abcd.jpg"), "coffee");
    const struct timespec times[2] = {{1000, 0}, {2000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("src/" + name).c_str(), times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, path("out/0123abcd.jpg").c_str(), times, 0), 0);
    write_file(path("out/rename.txt"), name + std::string(22, ' ') + " -> 0123abcd.jpg\r\n");
    const auto r = varnolt({"-u", "src", "out"});
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(path("out")).size(), 2u);
}

// A run that fails keeps the log it found; one that selects nothing, or
// ends without failing, empties it.
TEST_F(Record, AFailingRunKeepsTheLogItFound) {
    make_images("src", 2);
    ASSERT_EQ(varnolt({"src", "out"}).exit_code(), 0);
    const std::string before = read_file(path("out/rename.txt"));
    ASSERT_EQ(lines_of(before).size(), 2u);
    const auto typo = varnolt({"srx", "out"});
    EXPECT_EQ(typo.exit_code(), 1);
    EXPECT_NE(typo.err.find("line 31: cannot list folder"), std::string::npos) << typo.err;
    EXPECT_EQ(read_file(path("out/rename.txt")), before);
    // A list naming a missing image: the failure at its copy, before any
    // line, keeps the log too.
    write_file(path("list.txt"), path("src/missing.jpg") + "\n");
    EXPECT_EQ(varnolt({"list.txt", "out"}).exit_code(), 1);
    EXPECT_EQ(read_file(path("out/rename.txt")), before);

    make_dir(path("empty"));
    EXPECT_EQ(varnolt({"empty", "out"}).exit_code(), 0);
    EXPECT_EQ(read_file(path("out/rename.txt")), "");
}

// A log edited by hand, without a line end at its end: -a gives it one
// only with the run's first line, so that a run that copies nothing
// leaves it as it was.
TEST_F(Record, AnAppendedLogGetsItsLineEndOnlyWithALine) {
    make_images("src", 1);
    make_dir(path("empty"));
    make_dir(path("out"));
    write_file(path("out/rename.txt"), "a note without a line end");
    EXPECT_EQ(varnolt({"-a", "empty", "out"}).exit_code(), 0);
    EXPECT_EQ(varnolt({"-a", "srx", "out"}).exit_code(), 1);
    EXPECT_EQ(read_file(path("out/rename.txt")), "a note without a line end");
    EXPECT_EQ(varnolt({"-a", "src", "out"}).exit_code(), 0);
    const auto lines = lines_of(read_file(path("out/rename.txt")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "a note without a line end");
    EXPECT_EQ(lines[1].rfind("IMG_1000.jpg ", 0), 0u) << lines[1];
}

// -n foresees that the log cannot be read as standard input.
TEST_F(Record, DryRunRefusesTheLogAsStandardInputAsTheRunDoes) {
    make_images("src", 1);
    ASSERT_EQ(varnolt({"src", "out"}).exit_code(), 0);
    const std::string log = read_file(path("out/rename.txt"));
    for (const bool dry : {true, false}) {
        SCOPED_TRACE(dry);
        const int in = ::open(path("out/rename.txt").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        MemFile out, err;
        std::vector<std::string> argv = {kBinary, "-", "out"};
        if (dry) argv.insert(argv.begin() + 1, "-n");
        const int fds[3] = {in, out.fd(), err.fd()};
        const pid_t pid = spawn(argv, tmp.path(), fds);
        ::close(in);
        const auto waited = wait_for(pid, 30);
        ASSERT_FALSE(waited.timed_out);
        EXPECT_TRUE(WIFEXITED(waited.status) && WEXITSTATUS(waited.status) == 1);
        EXPECT_NE(err.contents().find("line 19: cannot open 'out/rename.txt' for writing: it is the list file"),
                  std::string::npos)
            << err.contents();
        EXPECT_EQ(read_file(path("out/rename.txt")), log);
    }
}

// Two -u runs started close together over a long log: never both copy an
// image; the second waits for nothing it cannot have and fails at line 19,
// or comes after the first and copies nothing.
TEST_F(Record, TwoUpdateRunsCloseTogetherCopyEachImageOnce) {
    // A log of earlier imports from other cards: long to read.
    make_dir(path("src"));
    make_dir(path("out"));
    std::string earlier;
    for (int k = 0; k < 100000; ++k) {
        std::string name = "old_" + std::to_string(k) + ".jpg";
        name.resize(30, ' ');
        earlier += name + " -> " + hex8(static_cast<std::uint32_t>(k)) + ".jpg\n";
    }
    write_file(path("out/rename.txt"), earlier);
    std::mt19937 random(12345);
    for (int pair = 0; pair < 12; ++pair) {
        SCOPED_TRACE(pair);
        for (int k = 0; k < 3; ++k) {
            write_file(path("src/new_" + std::to_string(pair) + "_" + std::to_string(k) + ".jpg"),
                       "new " + std::to_string(pair * 10 + k));
        }
        MemFile out_a, err_a, out_b, err_b;
        const int fa[3] = {-1, out_a.fd(), err_a.fd()};
        const int fb[3] = {-1, out_b.fd(), err_b.fd()};
        const pid_t a = spawn({kBinary, "-q", "-u", "src", "out"}, tmp.path(), fa);
        ::usleep(std::uniform_int_distribution<int>(0, 60000)(random));
        const pid_t b = spawn({kBinary, "-q", "-u", "src", "out"}, tmp.path(), fb);
        const auto wa = wait_for(a, 60);
        const auto wb = wait_for(b, 60);
        ASSERT_FALSE(wa.timed_out || wb.timed_out);
        for (const auto& [w, err] : {std::pair{wa, err_a.contents()}, std::pair{wb, err_b.contents()}}) {
            if (WIFEXITED(w.status) && WEXITSTATUS(w.status) == 0) continue;
            EXPECT_NE(err.find("line 19: cannot open 'out/rename.txt' for writing: another run is writing to it"),
                      std::string::npos)
                << err;
        }
        std::map<std::string, int> listed;
        for (const auto& m : log_of("out")) ++listed[m.name];
        for (const auto& [name, n] : listed) EXPECT_EQ(n, 1) << name;
        if (HasFailure()) break;
    }
}

// -u keeps the sources' times on its copies and then decides from their
// sizes, times and first and last 64 KiB; --checksum reads every byte.
TEST_F(Record, UpdateComparesTimedCopiesByTheirEdges) {
    make_dir(path("src"));
    const std::string big(300 * 1024, 'j');
    write_file(path("src/big.jpg"), big);
    const struct timespec times[2] = {{1000, 0}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("src/big.jpg").c_str(), times, 0), 0);
    ASSERT_EQ(varnolt({"-u", "src", "out"}).exit_code(), 0);
    const auto log = log_of("out");
    ASSERT_EQ(log.size(), 1u);
    const std::string copy = path("out/" + log[0].copy);
    struct stat st;
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);

    // The middle changed, its time kept: the edges say it is there.
    std::string middle = big;
    middle[150 * 1024] = 'X';
    write_file(copy, middle);
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
    auto r = varnolt({"-u", "src", "out"});
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.out, "");
    // --checksum reads it all and copies again.
    r = varnolt({"-u", "--checksum", "src", "out"});
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
    // Without the source's time, every byte is compared.
    for (const auto& m : log_of("out")) write_file(path("out/" + m.copy), middle);
    r = varnolt({"-u", "src", "out"});
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
}

// SIGKILL at random moments of runs of many images: the destination holds
// no partial copy, at most one complete copy per kill that the log does not
// list, and the -u that completes the run lists each image once.
void kill_runs(const std::string& root, const std::string& what) {
    SCOPED_TRACE(what);
    const std::string src = root + "/src";
    const std::string dst = root + "/out";
    make_dir(src);
    std::map<std::string, std::string> by_content;
    for (int k = 0; k < 40; ++k) {
        const std::string name = "IMG_" + std::to_string(1000 + k) + ".jpg";
        const std::string content = std::string(2 * 1024 * 1024, static_cast<char>('a' + k % 26)) + name;
        write_file(src + "/" + name, content);
        by_content[content] = name;
    }
    std::mt19937 random(777);
    int kills = 0;
    for (int round = 0; round < 12; ++round) {
        MemFile out, err;
        const int fds[3] = {-1, out.fd(), err.fd()};
        const pid_t pid = spawn({kBinary, "-q", "-u", src, dst}, root, fds);
        ::usleep(std::uniform_int_distribution<int>(500, 30000)(random));
        ::kill(pid, SIGKILL);
        wait_for(pid, 30);
        ++kills;
        std::set<std::string> listed;
        if (exists(dst + "/rename.txt")) {
            for (const auto& m : mappings(read_file(dst + "/rename.txt"))) listed.insert(m.copy);
        }
        int unlisted = 0;
        for (const auto& e : exists(dst) ? entries(dst) : std::vector<std::string>{}) {
            if (e == "rename.txt") continue;
            EXPECT_TRUE(is_copy_name(e)) << e;
            const auto content = read_file(dst + "/" + e);
            EXPECT_TRUE(by_content.contains(content)) << "partial copy " << e << " of " << content.size() << " bytes";
            if (!listed.contains(e)) ++unlisted;
        }
        EXPECT_LE(unlisted, kills) << "round " << round;
    }
    const auto done = run_process({kBinary, "-q", "-u", src, dst}, root);
    ASSERT_EQ(done.exit_code(), 0) << done.err;
    std::map<std::string, int> listed;
    for (const auto& m : mappings(read_file(dst + "/rename.txt"))) {
        ++listed[m.name];
        EXPECT_EQ(by_content[read_file(dst + "/" + m.copy)], m.name);
    }
    EXPECT_EQ(listed.size(), by_content.size());
    for (const auto& [name, n] : listed) EXPECT_EQ(n, 1) << name;
}

TEST_F(Record, AKilledRunLeavesNoPartialCopy) {
    kill_runs(tmp.path(), "disk");
    char shm[] = "/dev/shm/varnolt-kill-XXXXXX";
    if (::mkdtemp(shm) == nullptr) GTEST_SKIP() << "no /dev/shm here; the disk folder was tried";
    kill_runs(shm, "tmpfs");
    remove_tree(shm);
}

}  // namespace
