// End-to-end runs of varnolt.exe: the typical run on the example photos with
// CRLF lines, names outside any ANSI code page, bad arguments, a failing
// step, runs started together into a new destination, and the options -i,
// -e, -r, -q and -n.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support.hpp"
#include "tests/common/selection_cases.hpp"

namespace {

using namespace varnolt::test;

class Command : public ::testing::Test {
protected:
    Outcome varnolt(const std::vector<std::string>& args, const std::string& cwd, bool no_stdout = false,
                    std::string_view input = {}, const std::string& input_file = {}) {
        std::vector<std::string> argv = {VARNOLT_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, cwd, no_stdout, input, input_file);
    }
    TempDir tmp;
};

TEST_F(Command, TypicalRunOnTheExamplePhotosWithCrlfLines) {
    const std::string out = tmp / "out";
    const auto o = varnolt({"examples\\photos", out, "trip_"}, VARNOLT_SOURCE_DIR);
    ASSERT_EQ(o.exit_code, 0u) << o.err;
    // HARBOUR.JPG stays behind, and the run says so.
    EXPECT_EQ(o.err, "varnolt: 1 more name ends in \".JPG\"; -i takes it\r\n");

    const std::regex progress(R"(([1-3])/3 (\S+\.jpg) +-> (trip_[0-9a-f]{8}\.jpg)\r)");
    const std::regex mapping(R"((\S+\.jpg) +-> (trip_[0-9a-f]{8}\.jpg)\r)");
    const auto progress_lines = lines_of(o.out);
    const auto log_lines = lines_of(read_file(out + "\\trip_rename.txt"));
    ASSERT_EQ(progress_lines.size(), 3u) << o.out;
    ASSERT_EQ(log_lines.size(), 3u);
    std::set<std::string> names;
    for (std::size_t k = 0; k < 3; ++k) {
        std::smatch p, m;
        ASSERT_TRUE(std::regex_match(progress_lines[k], p, progress)) << progress_lines[k];
        ASSERT_TRUE(std::regex_match(log_lines[k], m, mapping)) << log_lines[k];
        EXPECT_EQ(p[1].str(), std::to_string(k + 1));
        EXPECT_EQ(progress_lines[k].substr(4), log_lines[k]);
        EXPECT_EQ(log_lines[k].find(" -> "), 30u);
        EXPECT_EQ(read_file(out + "\\" + m[2].str()),
                  read_file(std::string(VARNOLT_SOURCE_DIR) + "\\examples\\photos\\" + m[1].str()));
        names.insert(m[1].str());
    }
    EXPECT_EQ(names, (std::set<std::string>{"beach.jpg", "forest.jpg", "sunset.jpg"}));
    EXPECT_EQ(entries(out).size(), 4u);
}

TEST_F(Command, NamesOutsideAnyAnsiCodePageArriveAsUtf16AndWork) {
    const std::string src = tmp / "\xe5\x86\x99\xe7\x9c\x9f";  // 写真
    make_dir(src);
    write_file(src + "\\\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1.jpg", "omega");  // Ωμέγα.jpg
    const auto o = varnolt({src, tmp / "\xe5\x87\xba\xe5\x8a\x9b", "\xc3\xa9t\xc3\xa9_"}, tmp.path());
    ASSERT_EQ(o.exit_code, 0u) << o.err;
    const auto log = read_file(tmp / "\xe5\x87\xba\xe5\x8a\x9b\\\xc3\xa9t\xc3\xa9_rename.txt");
    EXPECT_EQ(log.rfind("\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1.jpg", 0), 0u) << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    // 9 characters in 14 bytes, filled to 30 characters.
    EXPECT_EQ(log.find(" -> "), 35u) << log;
    // Through a pipe or file the progress line is UTF-8 too.
    EXPECT_EQ(o.out.rfind("1/1 \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1.jpg", 0), 0u) << o.out;
}

TEST_F(Command, UsageErrorsNameTheWrongWordAndTouchNothing) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "missing operand"},
        {{"only-source"}, "missing destination operand after 'only-source'"},
        {{"a.jpg", "b.jpg", "out", "c.jpg"}, "extra operand 'c.jpg'"},
        {{"--quiet", "-xq", "src", "out"}, "invalid option -- 'x'"},
        {{"-e=jpeg", "src", "out"}, "invalid extension '=jpeg': it may not hold '=', '/' or '\\'"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(reason);
        const auto o = varnolt(args, tmp.path());
        EXPECT_EQ(o.exit_code, 2u);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "varnolt: " + reason + "\r\nTry 'varnolt --help' for more information.\r\n");
    }
    EXPECT_TRUE(entries(tmp.path()).empty());
}

TEST_F(Command, OptionsAreParsedFromTheUtf8ArgumentsAsOnOtherSystems) {
    const auto unknown = varnolt({"--bogus", "src", "out"}, tmp.path());
    EXPECT_EQ(unknown.exit_code, 2u);
    EXPECT_EQ(unknown.err.rfind("varnolt: unrecognized option '--bogus'\r\n", 0), 0u) << unknown.err;
    EXPECT_TRUE(entries(tmp.path()).empty());
    // "--" ends the options: "-x" is the source folder (missing here).
    const auto operand = varnolt({"--", "-x", "out"}, tmp.path());
    EXPECT_EQ(operand.exit_code, 1u);
    EXPECT_EQ(operand.err.rfind("varnolt: line 31: cannot list folder '-x': ", 0), 0u) << operand.err;
}

TEST_F(Command, HelpAndVersionAlone) {
    const auto help = varnolt({"--help"}, tmp.path());
    EXPECT_EQ(help.exit_code, 0u);
    EXPECT_EQ(help.out.rfind("Usage: varnolt [OPTION]... SRC DST [PREFIX]\r\n", 0), 0u) << help.out;
    const auto version = varnolt({"-V"}, tmp.path());
    EXPECT_EQ(version.exit_code, 0u);
    EXPECT_TRUE(
        std::regex_match(version.out, std::regex(R"(varnolt \d+\.\d+\.\d+\r\n)"
                                                 R"(Copyright \(C\) \d{4} the varnolt authors\.\r\n)"
                                                 R"(License MIT: .*<https://opensource\.org/licenses/MIT>\.\r\n)"
                                                 R"((.+\r\n)*)")))
        << version.out;
    // Without a standard output the text cannot be written: it says so.
    const auto lost = varnolt({"--help"}, tmp.path(), true);
    EXPECT_EQ(lost.exit_code, 1u);
    EXPECT_EQ(lost.err.rfind("varnolt: write error: ", 0), 0u) << lost.err;
    EXPECT_EQ(lines_of(lost.err).size(), 1u) << lost.err;
}

// Without a standard output the run ends at the first progress line, after
// that image's copy and mapping line, not after copying everything.
TEST_F(Command, NoStandardOutputFailsAtTheFirstProgressLine) {
    const std::string out = tmp / "out";
    const auto o = varnolt({"examples\\photos", out}, VARNOLT_SOURCE_DIR, true);
    EXPECT_EQ(o.exit_code, 1u);
    const auto lines = lines_of(o.err);
    ASSERT_EQ(lines.size(), 1u) << o.err;
    EXPECT_EQ(lines[0].rfind("varnolt: line 51: cannot write to standard output: ", 0), 0u) << o.err;
    EXPECT_EQ(lines_of(read_file(out + "\\rename.txt")).size(), 1u);
    EXPECT_EQ(entries(out).size(), 2u);
}

// A prefix that makes the log a device name ("NUL.rename.txt") fails at the
// log's step instead of sending everything to the device.
TEST_F(Command, DevicePrefixFailsAtTheMappingLog) {
    const auto o = varnolt({"examples\\photos", tmp / "out", "NUL."}, VARNOLT_SOURCE_DIR);
    EXPECT_EQ(o.exit_code, 1u);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "varnolt: line 19: cannot open '" + (tmp / "out\\NUL.rename.txt") +
                         "' for writing: it names a device, not a file on disk\r\n");
    // The folder made for the run goes again with it.
    EXPECT_FALSE(exists(tmp / "out"));
}

TEST_F(Command, AppendKeepsTheLogAndNothingSelectedWarns) {
    const std::string src = tmp / "src";
    make_dir(src);
    write_file(src + "\\a.jpg", "a");
    ASSERT_EQ(varnolt({"src", "out"}, tmp.path()).exit_code, 0u);
    const auto again = varnolt({"-a", "src", "out"}, tmp.path());
    ASSERT_EQ(again.exit_code, 0u) << again.err;
    EXPECT_EQ(lines_of(read_file(tmp / "out\\rename.txt")).size(), 2u);

    make_dir(tmp / "upper");
    write_file(tmp / "upper\\B.JPG", "b");
    const auto none = varnolt({"upper", "out2"}, tmp.path());
    EXPECT_EQ(none.exit_code, 0u);
    EXPECT_EQ(none.err, "varnolt: no names ending in \".jpg\" in 'upper' (1 ends in \".JPG\")\r\n");
}

TEST_F(Command, RunsStartedTogetherIntoANewDestinationAllSucceed) {
    constexpr int kRuns = 4;
    constexpr int kRounds = 2;
    make_dir(tmp / "photos");
    for (int k = 0; k < kRuns; ++k) {
        const std::string name = "img" + std::to_string(k) + ".jpg";
        write_file(tmp / ("photos\\" + name), "image " + std::to_string(k));
        write_file(tmp / ("list" + std::to_string(k) + ".txt"), "photos\\" + name + "\r\n");
    }
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(int)> args;  // of run k
        std::string made;                                   // what each round starts without
        std::function<std::vector<std::string>()> logs;     // and its logs
        // Runs started with them that select nothing (and so take back the
        // folders and log they made): their arguments.
        std::vector<std::vector<std::string>> idle = {};
    };
    const std::vector<Case> cases = {
        {"-a into a new folder with new parents",
         [](int k) {
             return std::vector<std::string>{"-q", "-a", "list" + std::to_string(k) + ".txt", "new\\a\\out"};
         },
         "new", [] { return std::vector<std::string>(kRuns, "new\\a\\out\\rename.txt"); }},
        {"sibling folders under a new parent",
         [](int k) {
             return std::vector<std::string>{"-q", "list" + std::to_string(k) + ".txt",
                                             "pics\\card" + std::to_string(k)};
         },
         "pics",
         [] {
             std::vector<std::string> logs;
             for (int k = 0; k < kRuns; ++k) logs.push_back("pics\\card" + std::to_string(k) + "\\rename.txt");
             return logs;
         }},
        {"-a into new parents beside runs that select nothing",
         [](int k) {
             return std::vector<std::string>{"-q", "-a", "list" + std::to_string(k) + ".txt", "new\\a\\out"};
         },
         "new",
         [] { return std::vector<std::string>(kRuns, "new\\a\\out\\rename.txt"); },
         {{"-q", "-a", "empty.txt", "new\\a\\out"}, {"-q", "-a", "empty.txt", "new\\b"}}},
    };
    write_file(tmp / "empty.txt", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::string>> runs;
        for (int k = 0; k < kRuns; ++k) {
            runs.push_back({VARNOLT_BINARY});
            const auto args = c.args(k);
            runs.back().insert(runs.back().end(), args.begin(), args.end());
        }
        for (const auto& args : c.idle) {
            runs.push_back({VARNOLT_BINARY});
            runs.back().insert(runs.back().end(), args.begin(), args.end());
        }
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            std::filesystem::remove_all(std::filesystem::path(tmp / c.made));
            const auto outcomes = run_together(runs, tmp.path());
            for (std::size_t k = 0; k < outcomes.size(); ++k) {
                EXPECT_EQ(outcomes[k].exit_code, 0u) << outcomes[k].err;
                EXPECT_EQ(outcomes[k].err, k < kRuns ? "" : "varnolt: no lines ending in \".jpg\" in 'empty.txt'\r\n");
            }
            // Every image exactly once, in whole lines, across the logs.
            std::map<std::string, int> logged;
            std::set<std::string> logs;
            for (const auto& log : c.logs()) logs.insert(log);
            for (const auto& log : logs) {
                for (const auto& line : lines_of(read_file(tmp / log))) {
                    EXPECT_TRUE(std::regex_match(line, std::regex("img[0-9]\\.jpg +-> [0-9a-f]{8}\\.jpg\r"))) << line;
                    ++logged[line.substr(0, line.find(' '))];
                }
            }
            EXPECT_EQ(logged.size(), static_cast<std::size_t>(kRuns));
            for (const auto& [name, n] : logged) EXPECT_EQ(n, 1) << name;
        }
    }
}

TEST_F(Command, FailingStepGivesOneMessageAndStatusOne) {
    const auto o = varnolt({"missing", "out"}, tmp.path());
    EXPECT_EQ(o.exit_code, 1u);
    EXPECT_EQ(o.out, "");
    const auto lines = lines_of(o.err);
    ASSERT_EQ(lines.size(), 1u) << o.err;
    EXPECT_EQ(lines[0].rfind("varnolt: line 31: cannot list folder 'missing': ", 0), 0u) << o.err;
    EXPECT_EQ(lines[0].back(), '\r');
    // No copy made: no folder or log of the run's own is left.
    EXPECT_FALSE(exists(tmp / "out"));
}

// --keep-going: an image that cannot be copied (here a folder) gets one
// message line, the others are copied, the status is 1; -u later copies
// only that image.
TEST_F(Command, KeepGoingReportsAFailingImageAndCopiesTheRest) {
    make_dir(tmp / "card");
    write_file(tmp / "card\\a.jpg", "a");
    make_dir(tmp / "card\\b.jpg");
    write_file(tmp / "card\\c.jpg", "c");
    const auto o = varnolt({"--keep-going", "--sort=name", "card", "out"}, tmp.path());
    EXPECT_EQ(o.exit_code, 1u);
    const auto errors = lines_of(o.err);
    ASSERT_EQ(errors.size(), 1u) << o.err;
    EXPECT_TRUE(std::regex_match(
        errors[0], std::regex(R"(varnolt: line 48: cannot copy 'card\\b\.jpg' to 'out\\[0-9a-f]{8}\.jpg': .+\r)")))
        << errors[0];
    EXPECT_EQ(lines_of(o.out).size(), 2u) << o.out;
    EXPECT_EQ(lines_of(read_file(tmp / "out\\rename.txt")).size(), 2u);
    EXPECT_EQ(entries(tmp / "out").size(), 3u);

    std::filesystem::remove(tmp / "card\\b.jpg");
    write_file(tmp / "card\\b.jpg", "b");
    const auto rerun = varnolt({"-u", "--keep-going", "card", "out"}, tmp.path());
    EXPECT_EQ(rerun.exit_code, 0u) << rerun.err;
    EXPECT_EQ(lines_of(rerun.out).size(), 1u) << rerun.out;
    EXPECT_EQ(lines_of(read_file(tmp / "out\\rename.txt")).size(), 3u);
    EXPECT_EQ(entries(tmp / "out").size(), 4u);
}

// The mapping log `log` (a path below `dir`): each line's source name, in
// order, after checking that the copy it names has that source's content
// below `source_dir`.
std::vector<std::string> mapped_names(const std::string& dir, const std::string& log, const std::string& source_dir) {
    const std::regex line(R"((.*\S) +-> ([0-9a-f]{8}\.[A-Za-z]+)\r)");
    std::vector<std::string> names;
    for (const auto& text : lines_of(read_file(dir + "\\" + log))) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) {
            ADD_FAILURE() << "bad mapping line: " << text;
            continue;
        }
        const auto log_dir = log.substr(0, log.rfind('\\'));
        EXPECT_EQ(read_file(dir + "\\" + log_dir + "\\" + m[2].str()),
                  read_file(dir + "\\" + source_dir + "\\" + m[1].str()))
            << text;
        names.push_back(m[1].str());
    }
    return names;
}

std::set<std::string> set_of(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

// A text with "\n" line ends in the console's "\r\n".
std::string crlf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

class Options : public Command {
protected:
    Options() {
        make_dir(tmp / "photos");
        for (const auto& name : kMixedEndings) write_file(tmp / ("photos\\" + name), "image " + name);
        for (const auto* dir : {"DCIM", "DCIM\\100CANON", "DCIM\\100CANON\\EXTRA", "DCIM\\101CANON"}) {
            make_dir(tmp / dir);
        }
        for (const auto* name :
             {"DCIM\\top.jpg", "DCIM\\100CANON\\IMG_0001.JPG", "DCIM\\100CANON\\IMG_0002.jpg",
              "DCIM\\100CANON\\EXTRA\\IMG_0001.JPG", "DCIM\\101CANON\\IMG_0001.JPG", "DCIM\\101CANON\\info.txt"}) {
            write_file(tmp / name, std::string("content of ") + name);
        }
    }
};

TEST_F(Options, ExtensionsAndLetterCaseChooseTheNamesTaken) {
    int k = 0;
    for (const auto& c : kSelectionCases) {
        const std::string out = "out" + std::to_string(k++);
        SCOPED_TRACE(out);
        auto args = c.options;
        args.insert(args.end(), {"photos", out});
        const auto o = varnolt(args, tmp.path());
        EXPECT_EQ(o.exit_code, 0u) << o.err;
        EXPECT_EQ(o.err, crlf(c.err));
        EXPECT_EQ(lines_of(o.out).size(), c.taken.size());
        EXPECT_EQ(set_of(mapped_names(tmp.path(), out + "\\rename.txt", "photos")), c.taken);
        EXPECT_EQ(entries(tmp / out).size(), c.taken.size() + 1);
    }
    // The warning names the extensions asked for.
    const auto none = varnolt({"-e", ".png", "photos", "none"}, tmp.path());
    EXPECT_EQ(none.exit_code, 0u);
    EXPECT_EQ(none.err.rfind("varnolt: no names ending in \".png\" in 'photos'", 0), 0u) << none.err;
}

// Every image of a camera-like tree, copied flat, the two IMG_0001.JPG kept
// apart by their paths below SRC; a list file's names stay the last path
// component.
TEST_F(Options, RecursiveCopiesEveryImageOfTheTree) {
    const auto o = varnolt({"-r", "-i", "DCIM", "card"}, tmp.path());
    ASSERT_EQ(o.exit_code, 0u) << o.err;
    EXPECT_EQ(o.err, "");
    const auto order = mapped_names(tmp.path(), "card\\rename.txt", "DCIM");
    EXPECT_EQ(set_of(order), (std::set<std::string>{"top.jpg", "100CANON\\IMG_0001.JPG", "100CANON\\IMG_0002.jpg",
                                                    "100CANON\\EXTRA\\IMG_0001.JPG", "101CANON\\IMG_0001.JPG"}));
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(entries(tmp / "card").size(), 6u);
    // A folder's own images before its subfolders'.
    const auto at = [&](const std::string& name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    EXPECT_EQ(at("top.jpg"), 0);
    EXPECT_LT(at("100CANON\\IMG_0001.JPG"), at("100CANON\\EXTRA\\IMG_0001.JPG"));
    const auto progress = lines_of(o.out);
    ASSERT_EQ(progress.size(), 5u) << o.out;
    EXPECT_EQ(progress[4].substr(4), lines_of(read_file(tmp / "card\\rename.txt"))[4]);

    write_file(tmp / "list.txt", "DCIM\\100CANON\\IMG_0002.jpg\r\n");
    const auto list = varnolt({"-r", "list.txt", "out"}, tmp.path());
    EXPECT_EQ(list.exit_code, 0u) << list.err;
    EXPECT_EQ(mapped_names(tmp.path(), "out\\rename.txt", "DCIM\\100CANON"),
              (std::vector<std::string>{"IMG_0002.jpg"}));
}

// -u and --sort on the Windows host: the tree in name order, folder by
// folder, once; a rerun copies nothing; --sort=time by the files' write
// times.
TEST_F(Options, UpdateAndSortTakeTheTreeOnce) {
    const auto first = varnolt({"-r", "-i", "-u", "--sort=name", "DCIM", "card"}, tmp.path());
    ASSERT_EQ(first.exit_code, 0u) << first.err;
    EXPECT_EQ(mapped_names(tmp.path(), "card\\rename.txt", "DCIM"),
              (std::vector<std::string>{"top.jpg", "100CANON\\IMG_0001.JPG", "100CANON\\IMG_0002.jpg",
                                        "100CANON\\EXTRA\\IMG_0001.JPG", "101CANON\\IMG_0001.JPG"}));
    const auto again = varnolt({"-r", "-i", "-u", "DCIM", "card"}, tmp.path());
    ASSERT_EQ(again.exit_code, 0u) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(mapped_names(tmp.path(), "card\\rename.txt", "DCIM").size(), 5u);
    EXPECT_EQ(entries(tmp / "card").size(), 6u);

    // A name whose column is padded by characters: read back the same way.
    make_dir(tmp / "accents");
    write_file(tmp / "accents\\\xc3\xa9t\xc3\xa9.jpg", "summer");
    ASSERT_EQ(varnolt({"-u", "accents", "acc"}, tmp.path()).exit_code, 0u);
    const auto accents = varnolt({"-u", "accents", "acc"}, tmp.path());
    EXPECT_EQ(accents.out, "");
    EXPECT_EQ(entries(tmp / "acc").size(), 2u);

    namespace fs = std::filesystem;
    make_dir(tmp / "timed");
    const auto now = fs::file_time_type::clock::now();
    int hours = 3;
    for (const auto* name : {"x.jpg", "y.jpg", "z.jpg"}) {
        write_file(tmp / (std::string("timed\\") + name), name);
        fs::last_write_time(fs::path(tmp / (std::string("timed\\") + name)), now - std::chrono::hours(hours));
        hours = hours == 3 ? 9 : 5;
    }
    const auto timed = varnolt({"--sort=time", "timed", "out"}, tmp.path());
    ASSERT_EQ(timed.exit_code, 0u) << timed.err;
    EXPECT_EQ(mapped_names(tmp.path(), "out\\rename.txt", "timed"),
              (std::vector<std::string>{"y.jpg", "z.jpg", "x.jpg"}));
}

// --pairs on the Windows host: a shot's files below SRC under one stem, a
// sidecar added later joins it with -u through the CRLF log; and two
// members whose names the file system takes for one (one file listed in
// two letter cases) get a stem each, nothing replaced.
TEST_F(Options, GroupKeepsEachShotsFilesUnderOneStem) {
    write_file(tmp / "DCIM\\100CANON\\IMG_0001.CR2", "raw 1");
    const std::regex line(R"((\S+) +-> ([0-9a-f]{8})(\.[A-Za-z0-9.]+)\r)");
    // Each source's copy's stem, checking the copy's bytes and extension.
    const auto stems = [&](const std::string& log, const std::string& src) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& text : lines_of(read_file(tmp / log))) {
            std::smatch m;
            if (!std::regex_match(text, m, line)) {
                ADD_FAILURE() << "bad mapping line: " << text;
                continue;
            }
            const std::string name = m[1].str();
            const auto file = name.substr(name.rfind('\\') + 1);
            EXPECT_EQ(m[3].str(), file.substr(file.find('.'))) << text;
            const auto dst = log.substr(0, log.rfind('\\'));
            EXPECT_EQ(read_file(tmp / (dst + "\\" + m[2].str() + m[3].str())), read_file(tmp / (src + "\\" + name)));
            out.emplace_back(name, m[2].str());
        }
        return out;
    };
    const auto first = varnolt({"-r", "-i", "-u", "--pairs", "-e", "jpg,cr2", "DCIM", "card"}, tmp.path());
    ASSERT_EQ(first.exit_code, 0u) << first.err;
    auto logged = stems("card\\rename.txt", "DCIM");
    ASSERT_EQ(logged.size(), 6u);
    // The two members one after the other, in the listing's order.
    const auto position = [&](const std::string& name) {
        return std::find_if(logged.begin(), logged.end(), [&](const auto& m) { return m.first == name; }) -
               logged.begin();
    };
    const auto jpeg = position("100CANON\\IMG_0001.JPG");
    const auto raw = position("100CANON\\IMG_0001.CR2");
    ASSERT_LT(std::max(jpeg, raw), 6);
    EXPECT_EQ(std::abs(jpeg - raw), 1);
    const std::string stem = logged[static_cast<std::size_t>(jpeg)].second;
    EXPECT_EQ(logged[static_cast<std::size_t>(raw)].second, stem);
    std::set<std::string> distinct;
    for (const auto& m : logged) distinct.insert(m.second);
    EXPECT_EQ(distinct.size(), 5u);

    write_file(tmp / "DCIM\\100CANON\\IMG_0001.xmp", "sidecar");
    const auto second = varnolt({"-r", "-i", "-u", "--pairs", "-e", "jpg,cr2,xmp", "DCIM", "card"}, tmp.path());
    ASSERT_EQ(second.exit_code, 0u) << second.err;
    logged = stems("card\\rename.txt", "DCIM");
    ASSERT_EQ(logged.size(), 7u);
    EXPECT_EQ(logged.back(), std::make_pair(std::string("100CANON\\IMG_0001.xmp"), stem));

    write_file(tmp / "cases.txt", "DCIM\\101CANON\\IMG_0001.JPG\r\nDCIM\\101CANON\\img_0001.jpg\r\n");
    const auto cases = varnolt({"-i", "--pairs", "cases.txt", "out"}, tmp.path());
    ASSERT_EQ(cases.exit_code, 0u) << cases.err;
    const auto two = stems("out\\rename.txt", "DCIM\\101CANON");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NE(two[0].second, two[1].second);
    EXPECT_EQ(entries(tmp / "out").size(), 3u);
}

TEST_F(Options, QuietLeavesOutTheProgressLinesButNotTheErrors) {
    const auto q = varnolt({"-q", "-r", "-i", "DCIM", "card"}, tmp.path());
    EXPECT_EQ(q.exit_code, 0u) << q.err;
    EXPECT_EQ(q.out, "");
    EXPECT_EQ(q.err, "");
    EXPECT_EQ(mapped_names(tmp.path(), "card\\rename.txt", "DCIM").size(), 5u);

    write_file(tmp / "list.txt", "photos\\a.jpg\r\nphotos\\missing.jpg\r\n");
    const auto failed = varnolt({"--quiet", "list.txt", "out"}, tmp.path());
    EXPECT_EQ(failed.exit_code, 1u);
    EXPECT_EQ(failed.out, "");
    const auto lines = lines_of(failed.err);
    ASSERT_EQ(lines.size(), 1u) << failed.err;
    EXPECT_EQ(lines[0].rfind("varnolt: line 48: cannot copy 'photos\\missing.jpg' to ", 0), 0u) << failed.err;
    EXPECT_EQ(mapped_names(tmp.path(), "out\\rename.txt", "photos"), (std::vector<std::string>{"a.jpg"}));
}

// The list from standard input, with line ends or NUL-terminated entries
// (read as bytes: a "\r\n" in a name stays).
TEST_F(Options, ListFromStandardInput) {
    using namespace std::string_literals;
    const auto lines = varnolt({"-i", "-", "out1"}, tmp.path(), false,
                               "photos\\a.jpg\r\nphotos\\b.JPG\r\nphotos\\notes.txt\r\n");
    ASSERT_EQ(lines.exit_code, 0u) << lines.err;
    EXPECT_EQ(set_of(mapped_names(tmp.path(), "out1\\rename.txt", "photos")),
              (std::set<std::string>{"a.jpg", "b.JPG"}));

    const auto entries0 = varnolt({"-0", "-", "out2"}, tmp.path(), false, "photos\\a.jpg\0photos\\c.jpeg\0"s);
    ASSERT_EQ(entries0.exit_code, 0u) << entries0.err;
    EXPECT_EQ(mapped_names(tmp.path(), "out2\\rename.txt", "photos"), (std::vector<std::string>{"a.jpg"}));

    const auto none = varnolt({"--null", "-", "out3"}, tmp.path(), false, "photos\\b.JPG\0"s);
    EXPECT_EQ(none.exit_code, 0u);
    EXPECT_EQ(none.err, "varnolt: no entries ending in \".jpg\" in standard input (1 ends in \".JPG\")\r\n");

    // Standard input that is the mapping log: refused before it is emptied.
    const auto log = varnolt({"-", "out1"}, tmp.path(), false, {}, tmp / "out1\\rename.txt");
    EXPECT_EQ(log.exit_code, 1u);
    EXPECT_EQ(log.err,
              "varnolt: line 19: cannot open 'out1\\rename.txt' for writing: it is the list file, standard input\r\n");
    EXPECT_EQ(lines_of(read_file(tmp / "out1\\rename.txt")).size(), 2u);
}

// Times far from now, as a camera's card may hold them.
FILETIME filetime(std::uint64_t ticks) { return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }

BY_HANDLE_FILE_INFORMATION info_of(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    const HANDLE h = CreateFileW(std::filesystem::path(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    EXPECT_TRUE(GetFileInformationByHandle(h, &info)) << path;
    CloseHandle(h);
    return info;
}

std::uint64_t ticks_of(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

TEST_F(Options, PreserveGivesEachCopyItsSourcesTimes) {
    // 2001-09-09, in 100 ns ticks since 1601.
    const std::uint64_t written = 126'444'384'000'000'000ull + 1234567;
    {
        const HANDLE h = CreateFileW(std::filesystem::path(tmp / "photos\\a.jpg").c_str(), FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const FILETIME w = filetime(written);
        ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &w));
        CloseHandle(h);
    }
    for (const auto& [args, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-p", "photos", "out1"}, "out1"}, {{"--preserve", "--sync", "photos", "out2"}, "out2"}}) {
        SCOPED_TRACE(out);
        const auto o = varnolt(args, tmp.path());
        ASSERT_EQ(o.exit_code, 0u) << o.err;
        const auto log = lines_of(read_file(tmp / (out + "\\rename.txt")));
        ASSERT_EQ(log.size(), 1u);
        const std::string copy = log[0].substr(log[0].find("-> ") + 3, 12);
        const auto info = info_of(tmp / (out + "\\" + copy));
        EXPECT_EQ(ticks_of(info.ftLastWriteTime), written);
        // The access time is not compared: under wine, opening the source
        // may already set it.
        EXPECT_EQ(mapped_names(tmp.path(), out + "\\rename.txt", "photos"), (std::vector<std::string>{"a.jpg"}));
    }
    // Without -p a copy has the time it was made.
    const auto o = varnolt({"photos", "out3"}, tmp.path());
    ASSERT_EQ(o.exit_code, 0u) << o.err;
    const auto log = lines_of(read_file(tmp / "out3\\rename.txt"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_GT(ticks_of(info_of(tmp / ("out3\\" + log[0].substr(log[0].find("-> ") + 3, 12))).ftLastWriteTime),
              written + 36'000'000'000ull);
}

// Gives `to` (UTF-8) the last write time of `from`, to the tick.
void same_time(const std::string& from, const std::string& to) {
    const auto wide = [](const std::string& p) { return std::filesystem::path(std::u8string(p.begin(), p.end())); };
    FILETIME written;
    const HANDLE a = CreateFileW(wide(from).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE) << from;
    ASSERT_TRUE(GetFileTime(a, nullptr, nullptr, &written));
    CloseHandle(a);
    const HANDLE b = CreateFileW(wide(to).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(b, INVALID_HANDLE_VALUE) << to;
    ASSERT_TRUE(SetFileTime(b, nullptr, nullptr, &written));
    CloseHandle(b);
}

// The destination and its log are never sources: DST below SRC with -r,
// DST = SRC, and the log that -e would select there, in the run and in -n's
// plan.
TEST_F(Options, TheDestinationAndItsLogAreNeverSources) {
    for (const auto& [args, dst] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-r", "-u", "photos", "photos\\out"}, "photos\\out"},
             {{"-u", "photos", "photos"}, "photos"},
             {{"-u", "-e", "jpg,txt", "photos", "photos"}, "photos"},
         }) {
        SCOPED_TRACE(dst + " " + args[1]);
        std::size_t first = 0;
        for (int round = 0; round < 2; ++round) {
            const auto r = varnolt(args, tmp.path());
            ASSERT_EQ(r.exit_code, 0u) << r.err;
            if (round == 0) first = lines_of(r.out).size();
            if (round == 1) {
                EXPECT_EQ(r.out, "");
            }
        }
        const auto log = lines_of(read_file(tmp / (dst + "\\rename.txt")));
        EXPECT_EQ(log.size(), first);
        for (const auto& line : log) EXPECT_EQ(line.find("rename.txt"), std::string::npos) << line;
        for (const auto& line : log) EXPECT_EQ(line.find("out\\"), std::string::npos) << line;
        std::filesystem::remove_all(std::filesystem::path(tmp / "photos"));
        make_dir(tmp / "photos");
        for (const auto& name : kMixedEndings) write_file(tmp / ("photos\\" + name), "image " + name);
    }
    const auto plan = varnolt({"-n", "-e", "jpg,txt", "photos", "photos"}, tmp.path());
    EXPECT_EQ(plan.exit_code, 0u) << plan.err;
    EXPECT_EQ(plan.out.find("rename.txt ->"), std::string::npos) << plan.out;
}

// With DST = SRC, a copy that a run stopped between the copy and its line
// left without a line (a copy's name, the bytes and the time of an image)
// is no new image for -u; a file merely named like a copy is one.
TEST_F(Options, ACopyLeftWithoutItsLineIsNoImage) {
    make_dir(tmp / "card");
    write_file(tmp / "card\\IMG_1000.jpg", "first");
    ASSERT_EQ(varnolt({"-u", "card", "card", "t_"}, tmp.path()).exit_code, 0u);
    write_file(tmp / "card\\IMG_2000.jpg", "taken after the first import");
    write_file(tmp / "card\\t_0badf00d.jpg", "taken after the first import");
    same_time(tmp / "card\\IMG_2000.jpg", tmp / "card\\t_0badf00d.jpg");
    write_file(tmp / "card\\t_12345678.jpg", "an image of its own");
    const auto r = varnolt({"-u", "card", "card", "t_"}, tmp.path());
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    const auto log = read_file(tmp / "card\\t_rename.txt");
    EXPECT_EQ(lines_of(r.out).size(), 2u) << r.out;
    EXPECT_NE(log.find("IMG_2000.jpg "), std::string::npos) << log;
    EXPECT_NE(log.find("t_12345678.jpg "), std::string::npos) << log;
    EXPECT_EQ(log.find("t_0badf00d.jpg "), std::string::npos) << log;
}

// A log written on Linux pads names to 30 bytes and ends its lines in LF:
// -u here finds its copies.
TEST_F(Options, UpdateReadsALogOfTheOtherSystem) {
    make_dir(tmp / "src");
    make_dir(tmp / "out");
    const std::string name = "caf\xc3\xa9.jpg";  // 8 characters in 9 bytes
    write_file(tmp / ("src\\" + name), "coffee");
    write_file(tmp / "out\\0123abcd.jpg", "coffee");
    same_time(tmp / ("src\\" + name), tmp / "out\\0123abcd.jpg");
    write_file(tmp / "out\\rename.txt", name + std::string(21, ' ') + " -> 0123abcd.jpg\n");
    const auto r = varnolt({"-u", "src", "out"}, tmp.path());
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(tmp / "out").size(), 2u);
}

// A run that fails keeps the log it found; one that selects nothing
// empties it.
TEST_F(Options, AFailingRunKeepsTheLogItFound) {
    ASSERT_EQ(varnolt({"photos", "out"}, tmp.path()).exit_code, 0u);
    const std::string before = read_file(tmp / "out\\rename.txt");
    ASSERT_FALSE(before.empty());
    const auto typo = varnolt({"photoz", "out"}, tmp.path());
    EXPECT_EQ(typo.exit_code, 1u);
    EXPECT_NE(typo.err.find("line 31: cannot list folder"), std::string::npos) << typo.err;
    EXPECT_EQ(read_file(tmp / "out\\rename.txt"), before);
    make_dir(tmp / "empty");
    EXPECT_EQ(varnolt({"empty", "out"}, tmp.path()).exit_code, 0u);
    EXPECT_EQ(read_file(tmp / "out\\rename.txt"), "");
}

// A run that copies nothing leaves no folder or log of its own; a log that
// was there stays, and one without a line end at its end gets it only with
// a line.
TEST_F(Options, ARunThatCopiesNothingLeavesNoTrace) {
    make_dir(tmp / "empty");
    EXPECT_EQ(varnolt({"empty", "new\\deep"}, tmp.path()).exit_code, 0u);
    EXPECT_EQ(varnolt({"-u", "empty", "new\\deep", "p_"}, tmp.path()).exit_code, 0u);
    EXPECT_EQ(varnolt({"photoz", "new\\deep"}, tmp.path()).exit_code, 1u);
    EXPECT_FALSE(exists(tmp / "new"));
    make_dir(tmp / "old");
    write_file(tmp / "old\\rename.txt", "a note");
    EXPECT_EQ(varnolt({"-a", "empty", "old"}, tmp.path()).exit_code, 0u);
    EXPECT_EQ(read_file(tmp / "old\\rename.txt"), "a note");
    EXPECT_EQ(varnolt({"-a", "photos", "old"}, tmp.path()).exit_code, 0u);
    const auto lines = lines_of(read_file(tmp / "old\\rename.txt"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "a note\r");
    EXPECT_EQ(lines[1].rfind("a.jpg ", 0), 0u) << lines[1];
}

// Hidden entries (names beginning with ".") are left out under -r, a hidden
// folder not entered, unless --hidden; a source holding a mapping log is
// warned of.
TEST_F(Options, HiddenEntriesAreLeftOutAndASwappedSourceIsWarnedOf) {
    make_dir(tmp / "DCIM\\.thumbnails");
    write_file(tmp / "DCIM\\.thumbnails\\t.jpg", "thumb");
    write_file(tmp / "DCIM\\100CANON\\._IMG_0001.JPG", "apple double");
    const auto o = varnolt({"-r", "-i", "DCIM", "card"}, tmp.path());
    ASSERT_EQ(o.exit_code, 0u) << o.err;
    EXPECT_EQ(set_of(mapped_names(tmp.path(), "card\\rename.txt", "DCIM")),
              (std::set<std::string>{"top.jpg", "100CANON\\IMG_0001.JPG", "100CANON\\IMG_0002.jpg",
                                     "100CANON\\EXTRA\\IMG_0001.JPG", "101CANON\\IMG_0001.JPG"}));
    const auto plan = varnolt({"-n", "-q", "-r", "-i", "DCIM", "card2"}, tmp.path());
    EXPECT_NE(plan.out.find("1 hidden folder and 1 hidden image left out (--hidden takes them)\r\n"), std::string::npos)
        << plan.out;
    ASSERT_EQ(varnolt({"-r", "-i", "--hidden", "DCIM", "card3"}, tmp.path()).exit_code, 0u);
    EXPECT_EQ(mapped_names(tmp.path(), "card3\\rename.txt", "DCIM").size(), 7u);

    const auto swapped = varnolt({"-i", "card", "back"}, tmp.path());
    EXPECT_EQ(swapped.exit_code, 0u);
    EXPECT_EQ(swapped.err,
              "varnolt: 'card' holds the mapping log 'card\\rename.txt': it looks like the destination "
              "of an earlier import (are SRC and DST swapped?)\r\n");
}

// -u gives its copies their sources' times, then decides from the sizes,
// times and first and last 64 KiB; --checksum compares every byte.
TEST_F(Options, UpdateComparesTimedCopiesByTheirEdges) {
    make_dir(tmp / "big");
    const std::string big(300 * 1024, 'j');
    write_file(tmp / "big\\big.jpg", big);
    ASSERT_EQ(varnolt({"-u", "big", "out"}, tmp.path()).exit_code, 0u);
    const auto log = lines_of(read_file(tmp / "out\\rename.txt"));
    ASSERT_EQ(log.size(), 1u);
    const std::string copy = tmp / ("out\\" + log[0].substr(log[0].find("-> ") + 3, 12));
    EXPECT_EQ(ticks_of(info_of(copy).ftLastWriteTime), ticks_of(info_of(tmp / "big\\big.jpg").ftLastWriteTime));
    std::string middle = big;
    middle[150 * 1024] = 'X';
    write_file(copy, middle);
    same_time(tmp / "big\\big.jpg", copy);
    auto r = varnolt({"-u", "big", "out"}, tmp.path());
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "");
    r = varnolt({"-u", "--checksum", "big", "out"}, tmp.path());
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
}

// Everything under `root` a run could change: each entry's size, write
// time, attributes and content.
std::map<std::string, std::string> snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(root))) {
        const std::string p = entry.path().string();
        std::string info = std::to_string(attributes_of(p)) + " " +
                           std::to_string(entry.last_write_time().time_since_epoch().count());
        if (entry.is_regular_file()) info += " " + read_file(p);
        all[p.substr(root.size())] = info;
    }
    return all;
}

// The plan: one line per image naming the folder of its copy, then the
// totals; nothing on disk changes.
TEST_F(Options, DryRunShowsThePlanAndTouchesNothing) {
    make_dir(tmp / "old");
    write_file(tmp / "old\\rename.txt", "a.jpg                          -> 12345678.jpg\r\n");
    write_file(tmp / "old\\12345678.jpg", "image a.jpg");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // the per-image lines, sorted
        std::string totals;
        std::string err;
    };
    const std::string all_left =
        "varnolt: 1 more name ends in \".JPG\", 1 in \".Jpg\", 1 in \".jpeg\"; "
        "-i and -e jpg,jpeg take them\n";
    const std::vector<Case> cases = {
        {{"-n", "-i", "photos", "new\\deeper", "t_"},
         {"photos\\a.jpg -> new\\deeper\\", "photos\\b.JPG -> new\\deeper\\", "photos\\d.Jpg -> new\\deeper\\"},
         "3 images, 33 bytes\nnew folder: new\nnew folder: new\\deeper\n"
         "mapping log: new\\deeper\\t_rename.txt (new)\n",
         "varnolt: 1 more name ends in \".jpeg\"; -e jpg,jpeg takes it\n"},
        {{"--dry-run", "-r", "DCIM", "card/"},
         {"DCIM\\100CANON\\IMG_0002.jpg -> card\\", "DCIM\\top.jpg -> card\\"},
         "2 images, 60 bytes\nnew folder: card/\nmapping log: card/rename.txt (new)\n",
         "varnolt: 3 more names end in \".JPG\"; -i takes them\n"},
        {{"-n", "-q", "-r", "-i", "DCIM", "card"},
         {},
         "5 images, 177 bytes\nnew folder: card\nmapping log: card\\rename.txt (new)\n",
         ""},
        {{"-n", "photos", "old"},
         {"photos\\a.jpg -> old\\"},
         "1 image, 11 bytes\nmapping log: old\\rename.txt (replaced: its 1 line will be lost)\n",
         all_left},
        {{"-n", "-a", "photos", "old"},
         {"photos\\a.jpg -> old\\"},
         "1 image, 11 bytes\nmapping log: old\\rename.txt (appended to: 1 line)\n",
         all_left},
        // The logged copy has a.jpg's bytes: -u would skip it.
        {{"-n", "-u", "photos", "old"},
         {},
         "already there: a.jpg (old\\12345678.jpg)\n0 images, 0 bytes, 1 already there\n"
         "mapping log: old\\rename.txt (appended to: 1 line)\n",
         all_left},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const auto before = snapshot(tmp.path());
        const auto o = varnolt(c.args, tmp.path());
        EXPECT_EQ(snapshot(tmp.path()), before);
        EXPECT_EQ(o.exit_code, 0u) << o.err;
        EXPECT_EQ(o.err, crlf(c.err));
        const auto lines = lines_of(o.out);
        ASSERT_GE(lines.size(), c.lines.size()) << o.out;
        std::vector<std::string> images;
        for (std::size_t k = 0; k < c.lines.size(); ++k) {
            const std::string number = std::to_string(k + 1) + "/" + std::to_string(c.lines.size()) + " ";
            EXPECT_EQ(lines[k].rfind(number, 0), 0u) << lines[k];
            EXPECT_EQ(lines[k].back(), '\r');
            images.push_back(lines[k].substr(number.size(), lines[k].size() - number.size() - 1));
        }
        std::sort(images.begin(), images.end());
        EXPECT_EQ(images, c.lines);
        std::string totals;
        for (std::size_t k = c.lines.size(); k < lines.size(); ++k) totals += lines[k] + "\n";
        EXPECT_EQ(totals, crlf(c.totals));
    }
}

// A dry run fails where the real run would fail first, with its message;
// only the real run (afterwards, in the same tree) changes anything.
TEST_F(Options, DryRunMeetsTheRealRunsFirstError) {
    write_file(tmp / "file.txt", "keep");
    write_file(tmp / "list.txt", "photos\\a.jpg\r\nphotos\\missing.jpg\r\n");
    make_dir(tmp / "album.jpg");
    write_file(tmp / "dirs.txt", "photos\\a.jpg\r\nalbum.jpg\r\n");
    make_dir(tmp / "own");
    write_file(tmp / "own\\t_rename.txt", "photos\\a.jpg\r\n");
    make_dir(tmp / "locked");
    write_file(tmp / "locked\\rename.txt", "");
    // Another run writing there: it holds the log without write sharing.
    const HANDLE holder = CreateFileW(std::filesystem::path(tmp / "locked\\rename.txt").c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const std::vector<std::vector<std::string>> cases = {
        {"nothing", "out1"},                 // missing source folder
        {"photos", "file.txt"},              // destination is a file
        {"photos", "out3", "sub\\t_"},       // prefix folder missing
        {"photos", "new\\deeper", "sub\\"},  // prefix folder missing below a new one
        {"list.txt", "out4"},                // a listed image is missing
        {"dirs.txt", "out5"},                // a listed image is a folder
        {"own\\t_rename.txt", "own", "t_"},  // the log would be the list file
        {"photos", "locked"},                // another run holds the log
        {"photos", "out6", "NUL."},          // the log is a device, in a folder to be made
        {"photos", "own", "NUL."},           // the log is a device
    };
    const std::regex short_name("[0-9a-f]{8}\\.jpg");
    for (const auto& args : cases) {
        SCOPED_TRACE(args[1]);
        auto dry = args;
        dry.insert(dry.begin(), "-n");
        const auto before = snapshot(tmp.path());
        const auto d = varnolt(dry, tmp.path());
        EXPECT_EQ(snapshot(tmp.path()), before);
        const auto r = varnolt(args, tmp.path());
        EXPECT_EQ(d.exit_code, r.exit_code) << d.err << r.err;
        EXPECT_EQ(std::regex_replace(d.err, short_name, "N.jpg"), std::regex_replace(r.err, short_name, "N.jpg"));
        EXPECT_EQ(r.exit_code, 1u);
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        EXPECT_EQ(lines_of(d.out).size(), lines_of(r.out).size()) << d.out;
    }
    // A run with -a would wait for that log: its dry run is not refused.
    const auto appending = varnolt({"-n", "-a", "photos", "locked"}, tmp.path());
    EXPECT_EQ(appending.exit_code, 0u) << appending.err;
    EXPECT_NE(appending.out.find("mapping log: "), std::string::npos) << appending.out;
    CloseHandle(holder);
    EXPECT_EQ(read_file(tmp / "file.txt"), "keep");
    EXPECT_EQ(read_file(tmp / "own\\t_rename.txt"), "photos\\a.jpg\r\n");
}

}  // namespace
