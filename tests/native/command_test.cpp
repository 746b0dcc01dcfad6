// End-to-end runs of the built varnolt command in temporary folders: its
// output, exit status and files, for a typical run, bad arguments, failing
// steps, a full standard output and a reader that goes away.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using namespace varnolt::test;

const std::string kBinary = VARNOLT_BINARY;

// Each test gets a temporary folder of its own and runs the command from there, so arguments and
// expected messages can use short relative paths.
class Command : public ::testing::Test {
protected:
    // With the default of -1 the standard output is captured in the outcome's `out`; otherwise it
    // goes to the given descriptor.
    Outcome varnolt(const std::vector<std::string>& args, int stdout_fd = -1) {
        std::vector<std::string> argv = {kBinary};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, tmp.path(), {}, stdout_fd);
    }
    std::string path(std::string_view name) const { return tmp / name; }

    // `count` tiny images in `dir`.
    void make_images(const std::string& dir, int count) {
        make_dir(path(dir));
        // Every image holds its own number as content, so check_log notices a copy made from the
        // wrong source.
        for (int k = 0; k < count; ++k) write_file(path(dir + "/img" + std::to_string(k) + ".jpg"), std::to_string(k));
    }

    // Checks that every line of the mapping log is complete and names a
    // copy with its source's content; returns the number of lines.
    std::size_t check_log(const std::string& source_dir, const std::string& out_dir) {
        // Reads the log under its plain name, so this serves only runs without a prefix.
        const auto log = read_file(path(out_dir + "/rename.txt"));
        EXPECT_TRUE(log.empty() || log.back() == '\n');
        // Takes the source as a run of non-blank characters followed by padding, so it suits only
        // image names without spaces.
        const std::regex line(R"((\S+) +-> ([0-9a-f]{8}\.jpg))");
        std::size_t n = 0;
        for (const auto& text : lines_of(log)) {
            std::smatch m;
            if (!std::regex_match(text, m, line)) {
                ADD_FAILURE() << "incomplete line: " << text;
                // A malformed line fails the test and is left out of the count too.
                continue;
            }
            EXPECT_EQ(read_file(path(out_dir + "/" + m[2].str())), read_file(path(source_dir + "/" + m[1].str())));
            ++n;
        }
        return n;
    }

    TempDir tmp;
};

TEST_F(Command, TypicalRunOnTheExamplePhotos) {
    // Works on a copy of the example folder, so the run cannot change the originals.
    std::filesystem::copy(VARNOLT_EXAMPLE_PHOTOS, path("photos"));
    const auto r = varnolt({"photos", "out", "trip_"});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    // HARBOUR.JPG stays behind, and the run says so.
    EXPECT_EQ(r.err, "varnolt: 1 more name ends in \".JPG\"; -i takes it\n");

    std::vector<std::string> jpgs;
    for (const auto& n : entries(path("photos"))) {
        // Case matters here as in the default selection, which is why HARBOUR.JPG is not among the
        // expected names.
        if (n.ends_with(".jpg")) jpgs.push_back(n);
    }
    // Without any image the loop below would check nothing and still pass.
    ASSERT_FALSE(jpgs.empty());
    const auto progress = lines_of(r.out);
    const auto log = lines_of(read_file(path("out/trip_rename.txt")));
    ASSERT_EQ(progress.size(), jpgs.size());
    ASSERT_EQ(log.size(), jpgs.size());

    // Group 3 is the name with its padding, group 4 the name alone. At least one padding space is
    // required, so example names must be shorter than 30 characters.
    const std::regex line(R"((\d+)/(\d+) ((\S+) +) -> (trip_[0-9a-f]{8}\.jpg))");
    std::set<std::string> names, copies;
    for (std::size_t k = 0; k < progress.size(); ++k) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(progress[k], m, line)) << progress[k];
        EXPECT_EQ(m[1].str(), std::to_string(k + 1));
        EXPECT_EQ(m[2].str(), std::to_string(jpgs.size()));
        // A five-character name such as "a.jpg" is followed by 25 spaces of padding.
        EXPECT_EQ(m[3].length(), 30);
        // The log holds the same line without the numbering.
        EXPECT_EQ(log[k], progress[k].substr(progress[k].find(' ') + 1));
        EXPECT_EQ(read_file(path("out/" + m[5].str())), read_file(path("photos/" + m[4].str())));
        names.insert(m[4].str());
        copies.insert(m[5].str());
    }
    EXPECT_EQ(names, std::set<std::string>(jpgs.begin(), jpgs.end()));
    // A set drops duplicates, so equal sizes mean that no two images share a short name.
    EXPECT_EQ(copies.size(), jpgs.size());
    // The one extra entry is the mapping log.
    EXPECT_EQ(entries(path("out")).size(), jpgs.size() + 1);
}

// Usage errors as GNU tools give them: one line naming the wrong word,
// where to find help, status 2, nothing touched.
TEST_F(Command, UsageErrorsNameTheWrongWordAndTouchNothing) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "missing operand"},
        {{"-q"}, "missing operand"},
        {{"photos"}, "missing destination operand after 'photos'"},
        {{"photos/a.jpg", "photos/b.jpg", "photos/c.jpg", "out"}, "extra operand 'out'"},
        {{"photos", "out", "t_", "c.jpg", "d.jpg"}, "extra operand 'c.jpg'"},
        // The unknown letter inside a cluster, not the word before it.
        {{"--quiet", "-xq", "photos", "out"}, "invalid option -- 'x'"},
        {{"-qx", "photos", "out"}, "invalid option -- 'x'"},
        {{"--bogus", "photos", "out"}, "unrecognized option '--bogus'"},
        {{"--qui=1", "photos", "out"}, "option '--quiet' doesn't allow an argument"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(reason);
        const auto r = varnolt(args);
        EXPECT_EQ(r.exit_code(), 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "varnolt: " + reason + "\nTry 'varnolt --help' for more information.\n");
        EXPECT_TRUE(entries(tmp.path()).empty());
    }
}

TEST_F(Command, HelpAndVersionAlone) {
    const auto help = varnolt({"--help"});
    EXPECT_EQ(help.exit_code(), 0);
    EXPECT_TRUE(help.out.starts_with("Usage: varnolt [OPTION]... SRC DST [PREFIX]\n")) << help.out;
    EXPECT_EQ(help.err, "");

    // As GNU tools give it: name and version, a copyright line, the
    // licence; no line wider than 80 columns.
    const auto version = varnolt({"--version"});
    EXPECT_EQ(version.exit_code(), 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("varnolt [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                                         "Copyright \\(C\\) [0-9]{4} the varnolt authors\\.\n"
                                                         "License MIT: .*<https://opensource\\.org/licenses/MIT>\\.\n"
                                                         "(.+\n)*")))
        << version.out;
    for (const auto& line : lines_of(version.out)) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(version.err, "");
    EXPECT_TRUE(entries(tmp.path()).empty());

    // The first of them is done, and nothing after it is read.
    const std::vector<std::pair<std::vector<std::string>, std::string>> first = {
        {{"--version", "--help"}, version.out},
        {{"-Vh"}, version.out},
        {{"--help", "--version"}, help.out},
        {{"-q", "-h", "--bogus", "x"}, help.out},
    };
    for (const auto& [args, out] : first) {
        SCOPED_TRACE(args[0]);
        const auto r = varnolt(args);
        EXPECT_EQ(r.exit_code(), 0);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, "");
    }
}

// Every option --help names is in the manual page (with an example that
// uses it) and in the bash completion.
TEST_F(Command, EveryOptionOfTheHelpIsInTheManualPageAndTheCompletion) {
    const auto help = varnolt({"--help"});
    ASSERT_EQ(help.exit_code(), 0);
    const std::string source = VARNOLT_SOURCE_DIR;
    const std::string manual = read_file(source + "/doc/varnolt.1.in");
    const std::string completion = read_file(source + "/completion/varnolt");
    // The manual page's examples: the lines between .EX and .EE.
    std::vector<std::string> examples;
    bool in_example = false;
    for (const auto& line : lines_of(manual)) {
        if (line == ".EX" || line == ".EE") {
            in_example = line == ".EX";
        } else if (in_example) {
            examples.push_back(std::regex_replace(line, std::regex(R"(\\-)"), "-"));
        }
    }
    const std::regex option_line(R"(^  (?:(-[A-Za-z0-9]), |    )(--[a-z-]+))");
    const auto roff = [](const std::string& name) { return std::regex_replace(name, std::regex("-"), "\\-"); };
    std::set<std::string> seen;
    for (const auto& line : lines_of(help.out)) {
        std::smatch m;
        if (!std::regex_search(line, m, option_line)) continue;
        const std::string long_name = m[2].str();
        const std::string short_name = m[1].str();
        SCOPED_TRACE(long_name);
        seen.insert(long_name);
        EXPECT_NE(manual.find(roff(long_name)), std::string::npos);
        // A word of the completion's option list ("--sort=" for an option
        // that takes its argument after '=').
        const auto completes = [&](const std::string& name) {
            return std::regex_search(completion, std::regex("[\\s']" + name + "=?[\\s']"));
        };
        EXPECT_TRUE(completes(long_name));
        EXPECT_TRUE(short_name.empty() || completes(short_name));
        // A command line of the examples that gives the option.
        const std::regex word("(^| )(" + long_name + (short_name.empty() ? "" : "|" + short_name) + ")( |=|$)");
        EXPECT_TRUE(std::any_of(examples.begin(), examples.end(), [&](const std::string& e) {
            return (e.starts_with("varnolt ") || e.find("| varnolt ") != std::string::npos) &&
                   std::regex_search(e, word);
        }));
    }
    // The help's option lines were read.
    EXPECT_TRUE(seen.contains("--ignore-case") && seen.contains("--version")) << help.out;
}

TEST_F(Command, HelpAndVersionThatCannotBeWrittenSaySo) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full here";
    for (const char* option : {"--help", "-V"}) {
        SCOPED_TRACE(option);
        const auto r = varnolt({option}, full);
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.err, "varnolt: write error: No space left on device\n");
    }
    ::close(full);
}

TEST_F(Command, FailingStepGivesOneMessageAndKeepsWhatWasDone) {
    make_images("photos", 2);
    write_file(path("list.txt"), "photos/img0.jpg\nphotos/img1.jpg\nphotos/x.jpg\nphotos/img1.jpg\n");
    const auto r = varnolt({"list.txt", "out"});
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_TRUE(
        std::regex_match(r.err, std::regex("varnolt: line 48: cannot copy 'photos/x\\.jpg' to 'out/[0-9a-f]{8}\\.jpg': "
                                           "No such file or directory\n")))
        << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 2u);
    EXPECT_EQ(check_log("photos", "out"), 2u);
    EXPECT_EQ(entries(path("out")).size(), 3u);
}

TEST_F(Command, MessagesOfTheEarlierSteps) {
    write_file(path("file.txt"), "keep");
    make_dir(path("photos"));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"photos", "file.txt/out"}, "varnolt: line 13: cannot create folder 'file.txt/out': Not a directory\n"},
        {{"photos", "file.txt"}, "varnolt: line 19: cannot open 'file.txt/rename.txt' for writing: Not a directory\n"},
        {{"photos", "out", "sub/"},
         "varnolt: line 19: cannot open 'out/sub/rename.txt' for writing: No such file or directory\n"},
        {{"nothing", "out2"}, "varnolt: line 31: cannot list folder 'nothing': No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const auto r = varnolt(c.args);
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_file(path("file.txt")), "keep");
    // A run that fails before its first copy leaves no folder or log of
    // its own.
    EXPECT_FALSE(exists(path("out")));
    EXPECT_FALSE(exists(path("out2")));
}

TEST_F(Command, FullStandardOutputFailsAtTheProgressLineWithEverythingOnDisk) {
    make_images("photos", 3);
    // This device can be opened for writing, but every write to it fails for lack of space.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const auto r = varnolt({"photos", "out"}, full);
    ::close(full);
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(r.err, "varnolt: line 51: cannot write to standard output: No space left on device\n");
    // Three progress lines fit in the output buffer, so the error shows only at the final flush,
    // after every image is copied and logged.
    EXPECT_EQ(check_log("photos", "out"), 3u);
    EXPECT_EQ(entries(path("out")).size(), 4u);
}

// Runs over many images with standard output a pipe whose reader reads
// `lines_read` lines (or none) and then goes away: the run stops at its
// progress step, after that image's copy and mapping line, and ends
// quietly by SIGPIPE, as GNU tools do (its log complete).
class ReaderGoesAway : public Command, public ::testing::WithParamInterface<int> {};

TEST_P(ReaderGoesAway, EndsQuietlyBySigpipeWithACompleteLog) {
    // Enough progress output to flush the 64 KiB block buffer several times.
    constexpr int kImages = 4000;
    make_images("photos", kImages);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const int lines_read = GetParam();
    if (lines_read == 0) ::close(fds[0]);
    // The command starts with SIGPIPE at its default action, whatever this
    // process was started with.
    struct sigaction default_action {
    }, old_action{};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, &old_action);

    MemFile err;
    const pid_t pid = start_process({kBinary, "photos", "out"}, tmp.path(), fds[1], err.fd());
    ::sigaction(SIGPIPE, &old_action, nullptr);
    ::close(fds[1]);
    if (lines_read > 0) {
        int seen = 0;
        char c;
        while (seen < lines_read && ::read(fds[0], &c, 1) == 1) {
            if (c == '\n') ++seen;
        }
        EXPECT_EQ(seen, lines_read);
        ::close(fds[0]);
    }
    const int status = wait_for(pid);

    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : 0);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_EQ(err.contents(), "");
    const auto copies = entries(path("out")).size() - 1;
    EXPECT_GT(copies, 0u);
    EXPECT_LT(copies, static_cast<std::size_t>(kImages));
    EXPECT_EQ(check_log("photos", "out"), copies);
}

INSTANTIATE_TEST_SUITE_P(Command, ReaderGoesAway, ::testing::Values(0, 1), [](const ::testing::TestParamInfo<int>& p) {
    return p.param == 0 ? "ClosedAtOnce" : "AfterOneLine";
});

}  // namespace
