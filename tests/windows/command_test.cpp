// End-to-end runs of varnolt.exe: the typical run on the example photos with
// CRLF lines, names outside any ANSI code page, bad arguments and a failing
// step.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support.hpp"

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

TEST_F(Command, NoStandardOutputFailsAtTheProgressLineWithEverythingOnDisk) {
    const std::string out = tmp / "out";
    const auto o = varnolt({"examples\\photos", out}, VARNOLT_SOURCE_DIR, true);
    EXPECT_EQ(o.exit_code, 1u);
    const auto lines = lines_of(o.err);
    ASSERT_EQ(lines.size(), 1u) << o.err;
    EXPECT_EQ(lines[0].rfind("varnolt: line 51: cannot write to standard output: ", 0), 0u) << o.err;
    EXPECT_EQ(lines_of(read_file(out + "\\rename.txt")).size(), 3u);
    EXPECT_EQ(entries(out).size(), 4u);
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

}  // namespace
