// End-to-end runs of varnolt.exe: the typical run on the example photos with
// CRLF lines, names outside any ANSI code page, bad arguments, a failing
// step, and the options -i, -e, -r, -q and -n.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
    Outcome varnolt(const std::vector<std::string>& args, const std::string& cwd, bool no_stdout = false) {
        std::vector<std::string> argv = {VARNOLT_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, cwd, no_stdout);
    }
    TempDir tmp;
};

TEST_F(Command, TypicalRunOnTheExamplePhotosWithCrlfLines) {
    const std::string out = tmp / "out";
    const auto o = varnolt({"examples\\photos", out, "trip_"}, VARNOLT_SOURCE_DIR);
    ASSERT_EQ(o.exit_code, 0u) << o.err;
    EXPECT_EQ(o.err, "");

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

TEST_F(Command, TooFewArgumentsPrintUsageAndTouchNothing) {
    const auto o = varnolt({"only-source"}, tmp.path());
    EXPECT_EQ(o.exit_code, 2u);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "varnolt: line 6: argument 2 is missing\r\nUsage: varnolt [OPTION]... SRC DST [PREFIX]\r\n"
              "Try 'varnolt --help' for more information.\r\n");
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
    EXPECT_TRUE(std::regex_match(version.out, std::regex(R"(varnolt \d+\.\d+\.\d+\r\n)"))) << version.out;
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
    EXPECT_TRUE(entries(tmp / "out").empty());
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

TEST_F(Command, FailingStepGivesOneMessageAndStatusOne) {
    const auto o = varnolt({"missing", "out"}, tmp.path());
    EXPECT_EQ(o.exit_code, 1u);
    EXPECT_EQ(o.out, "");
    const auto lines = lines_of(o.err);
    ASSERT_EQ(lines.size(), 1u) << o.err;
    EXPECT_EQ(lines[0].rfind("varnolt: line 31: cannot list folder 'missing': ", 0), 0u) << o.err;
    EXPECT_EQ(lines[0].back(), '\r');
    EXPECT_EQ(entries(tmp / "out"), (std::vector<std::string>{"rename.txt"}));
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

class Options : public Command {
protected:
    Options() {
        make_dir(tmp / "photos");
        for (const auto& name : kMixedEndings) write_file(tmp / ("photos\\" + name), "image " + name);
        for (const auto* dir : {"DCIM", "DCIM\\100CANON", "DCIM\\100CANON\\EXTRA", "DCIM\\101CANON"}) {
            make_dir(tmp / dir);
        }
        for (const auto* name : {"DCIM\\top.jpg", "DCIM\\100CANON\\IMG_0001.JPG", "DCIM\\100CANON\\IMG_0002.jpg",
                                 "DCIM\\100CANON\\EXTRA\\IMG_0001.JPG", "DCIM\\101CANON\\IMG_0001.JPG",
                                 "DCIM\\101CANON\\info.txt"}) {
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
        EXPECT_EQ(o.err, "");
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
    const auto at = [&](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    EXPECT_EQ(at("top.jpg"), 0);
    EXPECT_LT(at("100CANON\\IMG_0001.JPG"), at("100CANON\\EXTRA\\IMG_0001.JPG"));
    const auto progress = lines_of(o.out);
    ASSERT_EQ(progress.size(), 5u) << o.out;
    EXPECT_EQ(progress[4].substr(4), lines_of(read_file(tmp / "card\\rename.txt"))[4]);

    write_file(tmp / "list.txt", "DCIM\\100CANON\\IMG_0002.jpg\r\n");
    const auto list = varnolt({"-r", "list.txt", "out"}, tmp.path());
    EXPECT_EQ(list.exit_code, 0u) << list.err;
    EXPECT_EQ(mapped_names(tmp.path(), "out\\rename.txt", "DCIM\\100CANON"), (std::vector<std::string>{"IMG_0002.jpg"}));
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
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // the per-image lines, sorted
        std::string totals;
    };
    const std::vector<Case> cases = {
        {{"-n", "-i", "photos", "new\\deeper", "t_"},
         {"photos\\a.jpg -> new\\deeper\\", "photos\\b.JPG -> new\\deeper\\", "photos\\d.Jpg -> new\\deeper\\"},
         "3 images, 33 bytes\r\nmapping log: new\\deeper\\t_rename.txt\r\n"},
        {{"--dry-run", "-r", "DCIM", "card/"},
         {"DCIM\\100CANON\\IMG_0002.jpg -> card\\", "DCIM\\top.jpg -> card\\"},
         "2 images, 60 bytes\r\nmapping log: card/rename.txt\r\n"},
        {{"-n", "-q", "-r", "-i", "DCIM", "card"}, {}, "5 images, 177 bytes\r\nmapping log: card\\rename.txt\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const auto before = snapshot(tmp.path());
        const auto o = varnolt(c.args, tmp.path());
        EXPECT_EQ(snapshot(tmp.path()), before);
        EXPECT_EQ(o.exit_code, 0u) << o.err;
        EXPECT_EQ(o.err, "");
        const auto lines = lines_of(o.out);
        ASSERT_EQ(lines.size(), c.lines.size() + 2) << o.out;
        std::vector<std::string> images;
        for (std::size_t k = 0; k < c.lines.size(); ++k) {
            const std::string number = std::to_string(k + 1) + "/" + std::to_string(c.lines.size()) + " ";
            EXPECT_EQ(lines[k].rfind(number, 0), 0u) << lines[k];
            EXPECT_EQ(lines[k].back(), '\r');
            images.push_back(lines[k].substr(number.size(), lines[k].size() - number.size() - 1));
        }
        std::sort(images.begin(), images.end());
        EXPECT_EQ(images, c.lines);
        EXPECT_EQ(lines[c.lines.size()] + "\n" + lines[c.lines.size() + 1] + "\n", c.totals);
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
        {"nothing", "out1"},                // missing source folder
        {"photos", "file.txt"},             // destination is a file
        {"photos", "out3", "sub\\t_"},      // prefix folder missing
        {"photos", "new\\deeper", "sub\\"}, // prefix folder missing below a new one
        {"list.txt", "out4"},               // a listed image is missing
        {"dirs.txt", "out5"},               // a listed image is a folder
        {"own\\t_rename.txt", "own", "t_"}, // the log would be the list file
        {"photos", "locked"},               // another run holds the log
        {"photos", "out6", "NUL."},         // the log is a device, in a folder to be made
        {"photos", "own", "NUL."},          // the log is a device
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
    CloseHandle(holder);
    EXPECT_EQ(read_file(tmp / "file.txt"), "keep");
    EXPECT_EQ(read_file(tmp / "own\\t_rename.txt"), "photos\\a.jpg\r\n");
}

}  // namespace
