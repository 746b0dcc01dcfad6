// End-to-end runs of the built varnolt command with its options: which
// names -i and -e take, -r over a camera-like tree, -n touching nothing
// and meeting the real run's first error, -q, and the summary on a
// terminal; and the dry-run host's short names, which no run could show
// end to end.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/native/dry_run_host.hpp"
#include "job/driver.hpp"
#include "support.hpp"
#include "tests/common/selection_cases.hpp"

namespace {

using namespace varnolt::test;
namespace fs = std::filesystem;

const std::string kBinary = VARNOLT_BINARY;

// The command run with the test library preloaded (trace_sync.cpp) and
// `env` set: `env` then the command's arguments follow.
std::vector<std::string> preloaded(std::vector<std::string> env) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> argv = {"/usr/bin/env", std::string("LD_PRELOAD=") + VARNOLT_TRACE_SYNC,
                                     // The sanitizer's runtime need not come first.
                                     std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(kBinary);
    return argv;
}

// One mapping line: the source's name (or path below SRC) and its copy's.
struct Mapping {
    std::string name;
    std::string copy;
};

std::string extension_of(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot);
}

// Everything under `root` that a run could change: each entry's type,
// size, permission bits, modification time, content or link target.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string p = it->path().native();
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) ADD_FAILURE() << "lstat " << p;
        std::string info = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " ";
        if (S_ISREG(st.st_mode) && ::access(p.c_str(), R_OK) == 0) info += read_file(p);
        if (S_ISLNK(st.st_mode)) info += fs::read_symlink(p).native();
        all[p.substr(root.size())] = info;
    }
    struct stat st;
    ::stat(root.c_str(), &st);
    all["."] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    return all;
}

class Options : public ::testing::Test {
protected:
    Options() {
        // A folder as a camera's card leaves it, and one of mixed endings.
        make_dir(path("photos"));
        for (const auto& name : kMixedEndings) write_file(path("photos/") + name, "image " + name);
        for (const auto* dir : {"DCIM", "DCIM/100CANON", "DCIM/100CANON/EXTRA", "DCIM/101CANON"}) make_dir(path(dir));
        for (const auto* name : {"DCIM/top.jpg", "DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0002.jpg",
                                 "DCIM/100CANON/EXTRA/IMG_0001.JPG", "DCIM/101CANON/IMG_0001.JPG",
                                 "DCIM/101CANON/IMG_0003.JPEG", "DCIM/101CANON/info.txt"}) {
            write_file(path(name), std::string("content of ") + name);
        }
        // Not followed: a link to a folder (its images would come twice).
        fs::create_directory_symlink("100CANON", path("DCIM/LINK"));
    }

    // Runs the command in the test folder with `input` as its standard input.
    Outcome varnolt(const std::vector<std::string>& args, std::string_view input = {}) {
        std::vector<std::string> argv = {kBinary};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, tmp.path(), input);
    }
    Outcome varnolt_as_other_user(const std::vector<std::string>& args, std::string& skipped);
    std::string path(std::string_view name) const { return tmp / name; }

    // The mapping log's lines; checks that each is well formed, keeps its
    // source's extension, and names a copy with its source's content.
    std::vector<Mapping> check_log(const std::string& source_dir, const std::string& log,
                                   const std::string& prefix = "") {
        const std::regex line("(.*\\S) +-> " + prefix + "([0-9a-f]{8})(\\.[A-Za-z]+)");
        std::vector<Mapping> result;
        for (const auto& text : lines_of(read_file(path(log)))) {
            std::smatch m;
            if (!std::regex_match(text, m, line)) {
                ADD_FAILURE() << "bad mapping line: " << text;
                continue;
            }
            const Mapping mapping{m[1].str(), prefix + m[2].str() + m[3].str()};
            EXPECT_EQ(m[3].str(), extension_of(mapping.name)) << text;
            EXPECT_EQ(read_file(path(fs::path(log).parent_path().native() + "/" + mapping.copy)),
                      read_file(path(source_dir + "/" + mapping.name)))
                << text;
            result.push_back(mapping);
        }
        return result;
    }

    static std::set<std::string> names_of(const std::vector<Mapping>& log) {
        std::set<std::string> names;
        for (const auto& m : log) names.insert(m.name);
        return names;
    }

    TempDir tmp;
};

TEST_F(Options, ExtensionsAndLetterCaseChooseTheNamesTaken) {
    int k = 0;
    for (const auto& c : kSelectionCases) {
        const std::string out = "out" + std::to_string(k++);
        SCOPED_TRACE(out);
        auto args = c.options;
        args.insert(args.end(), {"photos", out});
        const auto r = varnolt(args);
        EXPECT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(lines_of(r.out).size(), c.taken.size());
        EXPECT_EQ(names_of(check_log("photos", out + "/rename.txt")), c.taken);
        EXPECT_EQ(entries(path(out)).size(), c.taken.size() + 1);
    }
}

TEST_F(Options, ExtensionsApplyToListFileLinesToo) {
    write_file(path("list.txt"), "photos/a.jpg\nphotos/b.JPG\nphotos/c.jpeg\nphotos/notes.txt\n");
    const auto r = varnolt({"-i", "-e", ".jpg", "-e", ".jpeg", "list.txt", "out", "t_"});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(names_of(check_log("photos", "out/t_rename.txt", "t_")),
              (std::set<std::string>{"a.jpg", "b.JPG", "c.jpeg"}));
}

TEST_F(Options, BadExtensionsAreUsageErrorsThatTouchNothing) {
    const auto before = snapshot(tmp.path());
    const std::string needs = "varnolt: option '--ext' needs an extension, such as .jpeg\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-e", "", "photos", "out"}, needs},
        {{"--ext=.", "photos", "out"}, needs},
        {{"photos", "out", "-e"}, "varnolt: option requires an argument -- 'e'\n"},
        {{"photos", "out", "--ext"}, "varnolt: option '--ext' requires an argument\n"},
        // "-e=jpeg" is the extension "=jpeg", not an assignment.
        {{"-e=jpeg", "photos", "out"}, "varnolt: invalid extension '=jpeg': it may not hold '=', '/' or '\\'\n"},
        {{"-e", "a/jpg", "photos", "out"}, "varnolt: invalid extension 'a/jpg': it may not hold '=', '/' or '\\'\n"},
        {{"--ext=.j\\pg", "photos", "out"}, "varnolt: invalid extension '.j\\pg': it may not hold '=', '/' or '\\'\n"},
        // Each item of a comma list is an extension.
        {{"-e", "jpg,", "photos", "out"}, needs},
        {{"-e", ",jpg", "photos", "out"}, needs},
        {{"-e", "jpg,,jpeg", "photos", "out"}, needs},
        {{"-e", "jpg,a/jpeg", "photos", "out"},
         "varnolt: invalid extension 'a/jpeg': it may not hold '=', '/' or '\\'\n"},
        {{"--sort=size", "photos", "out"},
         "varnolt: invalid argument 'size' for '--sort'; valid arguments are 'name' and 'time'\n"},
        // --sort takes the next word as its argument.
        {{"--sort", "photos", "out"},
         "varnolt: invalid argument 'photos' for '--sort'; valid arguments are 'name' and 'time'\n"},
        {{"photos", "out", "--sort"}, "varnolt: option '--sort' requires an argument\n"},
        // Both --sort and --sync begin so.
        {{"--s", "photos", "out"}, "varnolt: option '--s' is ambiguous; possibilities: '--sort' '--sync'\n"},
        {{"--s=name", "photos", "out"}, "varnolt: option '--s' is ambiguous; possibilities: '--sort' '--sync'\n"},
    };
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE(args[0]);
        const auto r = varnolt(args);
        EXPECT_EQ(r.exit_code(), 2);
        EXPECT_EQ(r.err, err + "Try 'varnolt --help' for more information.\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(snapshot(tmp.path()), before);
}

// The done-when case: every image of a camera-like tree, one mapping line
// per copy, the two IMG_0001.JPG kept apart by their paths below SRC.
TEST_F(Options, RecursiveIgnoringCaseCopiesEveryImageOfTheTree) {
    const auto r = varnolt({"-r", "-i", "DCIM", "card"});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.err, "varnolt: 1 more name ends in \".JPEG\"; -e jpg,jpeg takes it\n");
    const auto log = check_log("DCIM", "card/rename.txt");
    std::vector<std::string> order;
    for (const auto& m : log) order.push_back(m.name);
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()),
              (std::set<std::string>{"top.jpg", "100CANON/IMG_0001.JPG", "100CANON/IMG_0002.jpg",
                                     "100CANON/EXTRA/IMG_0001.JPG", "101CANON/IMG_0001.JPG"}));
    ASSERT_EQ(order.size(), 5u);
    // Copies flat in DST: five images and the log.
    EXPECT_EQ(entries(path("card")).size(), 6u);

    // A folder's own images before its subfolders', each subfolder whole.
    const auto at = [&](const std::string& name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    EXPECT_EQ(at("top.jpg"), 0);
    EXPECT_LT(at("100CANON/IMG_0001.JPG"), at("100CANON/EXTRA/IMG_0001.JPG"));
    EXPECT_LT(at("100CANON/IMG_0002.jpg"), at("100CANON/EXTRA/IMG_0001.JPG"));
    const auto first100 = std::min(at("100CANON/IMG_0001.JPG"), at("100CANON/IMG_0002.jpg"));
    EXPECT_TRUE(at("101CANON/IMG_0001.JPG") < first100 ||
                at("101CANON/IMG_0001.JPG") > at("100CANON/EXTRA/IMG_0001.JPG"));

    // Progress lines: the same first column, padded as without -r.
    const auto progress = lines_of(r.out);
    ASSERT_EQ(progress.size(), 5u);
    for (std::size_t k = 0; k < progress.size(); ++k) {
        const std::string number = std::to_string(k + 1) + "/5 ";
        EXPECT_TRUE(progress[k].starts_with(number)) << progress[k];
        EXPECT_EQ(progress[k].substr(number.size()), lines_of(read_file(path("card/rename.txt")))[k]);
        EXPECT_EQ(progress[k].find(" -> "), number.size() + std::max<std::size_t>(30, log[k].name.size()));
    }
}

TEST_F(Options, RecursiveAloneAndOnAListFile) {
    const auto r = varnolt({"--recursive", "DCIM", "card"});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(names_of(check_log("DCIM", "card/rename.txt")),
              (std::set<std::string>{"top.jpg", "100CANON/IMG_0002.jpg"}));

    // A list file is not a folder: its names stay the last path component.
    write_file(path("list.txt"), "DCIM/100CANON/IMG_0002.jpg\n");
    const auto l = varnolt({"-r", "list.txt", "out"});
    EXPECT_EQ(l.exit_code(), 0) << l.err;
    EXPECT_EQ(names_of(check_log("DCIM/100CANON", "out/rename.txt")), (std::set<std::string>{"IMG_0002.jpg"}));
}

// Runs the command as a user whom permissions bind (root is not). That
// user may not reach the build tree (a clone in a home folder of mode
// 0700): the command runs from a copy in a folder of its own, open to all.
Outcome Options::varnolt_as_other_user(const std::vector<std::string>& args, std::string& skipped) {
    give_to_other_user(tmp.path());
    TempDir bin;
    const std::string program = bin / "varnolt";
    fs::copy_file(kBinary, program);
    ::chmod(program.c_str(), 0755);
    ::chmod(bin.path().c_str(), 0755);
    Outcome o;
    const auto result = as_other_user(
        [&] {
            // A folder above $TMPDIR may still be closed to this user.
            if (::access(program.c_str(), X_OK) != 0) {
                return "S" + program + " cannot be run by user " + std::to_string(::getuid()) + ": " +
                       std::strerror(errno) + " (set TMPDIR to a folder that user can reach)";
            }
            std::vector<std::string> argv = {program};
            argv.insert(argv.end(), args.begin(), args.end());
            const auto r = run_process(argv, tmp.path());
            return "R" + std::to_string(r.status) + "\n" + r.err;
        },
        skipped);
    if (!skipped.empty()) return o;
    if (result.starts_with("S")) {
        skipped = result.substr(1);
        return o;
    }
    const auto end = result.find('\n');
    if (result.starts_with("R") && end != std::string::npos) {
        o.status = std::stoi(result.substr(1, end - 1));
        o.err = result.substr(end + 1);
    } else {
        ADD_FAILURE() << "run as user " << kOtherUser << ": " << result;
    }
    return o;
}

TEST_F(Options, RecursiveNamesAFolderThatCannotBeListedOrEntered) {
    // 101CANON cannot be read; 100CANON can be read but not searched, so
    // its subfolder EXTRA cannot be opened.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DCIM/101CANON", "varnolt: line 31: cannot list folder 'DCIM/101CANON': Permission denied\n"},
        {"DCIM/100CANON", "varnolt: line 31: cannot list folder 'DCIM/100CANON/EXTRA': Permission denied\n"},
    };
    for (const auto& [folder, err] : cases) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(::chmod(path(folder).c_str(), folder.ends_with("101CANON") ? 0 : 0444), 0);
        std::string skipped;
        const auto r = varnolt_as_other_user({"-r", "DCIM", "card"}, skipped);
        ::chmod(path(folder).c_str(), 0755);
        if (!skipped.empty()) GTEST_SKIP() << skipped;
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.err, err);
    }
}

TEST_F(Options, DryRunShowsThePlanAndTouchesNothing) {
    make_dir(path("old"));
    write_file(path("old/rename.txt"), "a.jpg                          -> 12345678.jpg\n");
    write_file(path("old/12345678.jpg"), "image a.jpg");

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // the per-image lines, sorted
        std::string totals;
        std::string err = "";
    };
    const std::string all_left =
        "varnolt: 1 more name ends in \".JPG\", 1 in \".Jpg\", 1 in \".jpeg\"; "
        "-i and -e jpg,jpeg take them\n";
    const std::vector<Case> cases = {
        {{"-n", "-i", "photos", "new/deeper", "t_"},
         {"photos/a.jpg -> new/deeper/", "photos/b.JPG -> new/deeper/", "photos/d.Jpg -> new/deeper/"},
         "3 images, 33 bytes\nnew folder: new\nnew folder: new/deeper\nmapping log: new/deeper/t_rename.txt (new)\n",
         "varnolt: 1 more name ends in \".jpeg\"; -e jpg,jpeg takes it\n"},
        {{"--dry-run", "photos", "old"},
         {"photos/a.jpg -> old/"},
         "1 image, 11 bytes\nmapping log: old/rename.txt (replaced: its 1 line will be lost)\n",
         all_left},
        {{"-n", "-a", "photos", "old"},
         {"photos/a.jpg -> old/"},
         "1 image, 11 bytes\nmapping log: old/rename.txt (appended to: 1 line)\n",
         all_left},
        // The logged copy has a.jpg's bytes: -u would skip it.
        {{"-n", "-u", "photos", "old"},
         {},
         "already there: a.jpg (old/12345678.jpg)\n0 images, 0 bytes, 1 already there\n"
         "mapping log: old/rename.txt (appended to: 1 line)\n",
         all_left},
        {{"-n", "-r", "DCIM", "card"},
         {"DCIM/100CANON/IMG_0002.jpg -> card/", "DCIM/top.jpg -> card/"},
         "2 images, 60 bytes\nnew folder: card\nmapping log: card/rename.txt (new)\n",
         "varnolt: 3 more names end in \".JPG\", 1 in \".JPEG\"; -i and -e jpg,jpeg take them\n"},
        {{"-n", "-q", "-r", "-i", "DCIM", "card"},
         {},
         "5 images, 177 bytes\nnew folder: card\nmapping log: card/rename.txt (new)\n",
         "varnolt: 1 more name ends in \".JPEG\"; -e jpg,jpeg takes it\n"},
        // The source is the folder the run would make: listed with its
        // subfolders, it holds the mapping log alone. Nothing to copy: the
        // run would take its folder and log back.
        {{"-n", "-r", "made", "made"},
         {},
         "0 images, 0 bytes\nmapping log: made/rename.txt (not made: nothing to copy)\n",
         "varnolt: no names ending in \".jpg\" in 'made'\n"},
        {{"-n", "-e", ".gif", "photos", "old"},
         {},
         "0 images, 0 bytes\nmapping log: old/rename.txt (replaced: its 1 line will be lost)\n",
         "varnolt: no names ending in \".gif\" in 'photos'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const auto before = snapshot(tmp.path());
        const auto r = varnolt(c.args);
        EXPECT_EQ(snapshot(tmp.path()), before);
        EXPECT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        auto lines = lines_of(r.out);
        ASSERT_GE(lines.size(), c.lines.size()) << r.out;
        std::vector<std::string> images;
        for (std::size_t k = 0; k < c.lines.size(); ++k) {
            const std::string number = std::to_string(k + 1) + "/" + std::to_string(c.lines.size()) + " ";
            EXPECT_TRUE(lines[k].starts_with(number)) << lines[k];
            images.push_back(lines[k].substr(number.size()));
        }
        std::sort(images.begin(), images.end());
        EXPECT_EQ(images, c.lines);
        std::string totals;
        for (std::size_t k = c.lines.size(); k < lines.size(); ++k) totals += lines[k] + "\n";
        EXPECT_EQ(totals, c.totals);
    }
}

// A dry run fails where the real run would fail first, with its message;
// only the real run (afterwards, in the same tree) changes anything.
TEST_F(Options, DryRunMeetsTheRealRunsFirstError) {
    write_file(path("file.txt"), "keep");
    write_file(path("list.txt"), "photos/a.jpg\nphotos/missing.jpg\n");
    write_file(path("dirs.txt"), "photos/a.jpg\nDCIM\n");
    ASSERT_EQ(::mkfifo(path("pipe.jpg").c_str(), 0644), 0);
    write_file(path("pipes.txt"), "photos/a.jpg\npipe.jpg\n");
    make_dir(path("linked"));
    fs::create_symlink("../file.txt", path("linked/rename.txt"));
    make_dir(path("own"));
    write_file(path("own/t_rename.txt"), "photos/a.jpg\n");
    make_dir(path("locked"));
    write_file(path("locked/rename.txt"), "");
    // Another run writing there: it holds the log's lock throughout.
    const int holder = ::open(path("locked/rename.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    fs::create_symlink("nowhere", path("dangling"));
    make_dir(path("piped"));
    ASSERT_EQ(::mkfifo(path("piped/rename.txt").c_str(), 0644), 0);
    make_dir(path("sock"));
    {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string name = path("sock/rename.txt");
        ASSERT_LT(name.size(), sizeof addr.sun_path);
        std::strcpy(addr.sun_path, name.c_str());
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
        ::close(s);
    }
    make_dir(path("notes"));
    write_file(path("notes/a.txt"), "notes");
    const std::vector<std::vector<std::string>> cases = {
        {"nothing", "out1"},                // missing source folder
        {"photos", "file.txt"},             // destination is a file
        {"photos", "file.txt/out2"},        // a file on the destination's way
        {"photos", "out3", "sub/t_"},       // prefix folder missing
        {"list.txt", "out4"},               // a listed image is missing
        {"dirs.txt", "out5"},               // a listed image is a folder
        {"-r", "DCIM/LINK/", "out6"},       // fine: a link given as SRC is listed
        {"pipes.txt", "out7"},              // a listed image is a named pipe
        {"photos", "linked"},               // the log would be a symbolic link
        {"own/t_rename.txt", "own", "t_"},  // the log would be the list file
        {"photos", "locked"},               // another run holds the log
        {"photos", "dangling"},             // the destination is a link to nowhere
        {"photos", "dangling/out8"},        // one is on its way
        {"photos", "piped"},                // the log would be a pipe without a reader
        {"photos", "sock"},                 // the log would be a socket
        {"-e", "txt", "notes", "notes"},    // the run lists and copies its own log
    };
    const std::regex short_name("[0-9a-f]{8}\\.jpg");
    for (const auto& args : cases) {
        SCOPED_TRACE(args[1]);
        auto dry = args;
        dry.insert(dry.begin(), "-n");
        const auto before = snapshot(tmp.path());
        const auto d = varnolt(dry);
        EXPECT_EQ(snapshot(tmp.path()), before);
        const auto r = varnolt(args);
        EXPECT_EQ(d.exit_code(), r.exit_code()) << d.err << r.err;
        EXPECT_EQ(std::regex_replace(d.err, short_name, "N.jpg"), std::regex_replace(r.err, short_name, "N.jpg"));
        if (r.exit_code() != 0) {
            EXPECT_NE(r.err, "");
            EXPECT_EQ(lines_of(d.out).size(), lines_of(r.out).size()) << d.out;
        } else {
            // One line per image the run copied, then the plan's account.
            const auto numbered = [](const std::string& out) {
                const auto lines = lines_of(out);
                return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                    return std::regex_search(l, std::regex("^[0-9]+/[0-9]+ "));
                });
            };
            EXPECT_EQ(numbered(d.out), numbered(r.out)) << d.out << r.out;
            EXPECT_NE(d.out.find("\nmapping log: "), std::string::npos) << d.out;
        }
    }
    ::close(holder);
    EXPECT_EQ(read_file(path("file.txt")), "keep");
    EXPECT_EQ(read_file(path("own/t_rename.txt")), "photos/a.jpg\n");
}

TEST_F(Options, DryRunOfAnUnreadableList) {
    write_file(path("list.txt"), "photos/a.jpg\n", 0);
    give_to_other_user(tmp.path());
    const auto before = snapshot(tmp.path());
    std::string skipped;
    const auto r = varnolt_as_other_user({"-n", "list.txt", "out"}, skipped);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    EXPECT_EQ(snapshot(tmp.path()), before);
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(r.err, "varnolt: line 24: cannot open 'list.txt' for reading: Permission denied\n");
}

TEST_F(Options, QuietLeavesOutTheProgressLinesButNotTheErrors) {
    const auto q = varnolt({"-q", "-r", "-i", "DCIM", "card"});
    EXPECT_EQ(q.exit_code(), 0) << q.err;
    EXPECT_EQ(q.out, "");
    // The warning about what was left behind comes under -q too.
    EXPECT_EQ(q.err, "varnolt: 1 more name ends in \".JPEG\"; -e jpg,jpeg takes it\n");
    EXPECT_EQ(check_log("DCIM", "card/rename.txt").size(), 5u);

    const auto alone = varnolt({"--quiet", "photos", "out"});
    EXPECT_EQ(alone.exit_code(), 0) << alone.err;
    EXPECT_EQ(alone.out, "");
    EXPECT_EQ(names_of(check_log("photos", "out/rename.txt")), (std::set<std::string>{"a.jpg"}));

    write_file(path("list.txt"), "photos/a.jpg\nphotos/missing.jpg\n");
    const auto failed = varnolt({"-q", "list.txt", "out2"});
    EXPECT_EQ(failed.exit_code(), 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(std::regex_match(failed.err, std::regex("varnolt: line 48: cannot copy 'photos/missing\\.jpg' to "
                                                        "'out2/[0-9a-f]{8}\\.jpg': No such file or directory\n")))
        << failed.err;
    EXPECT_EQ(check_log("photos", "out2/rename.txt").size(), 1u);
}

// A run killed at any moment, then resumed with -u: every image is listed
// exactly once, each listed copy with its image's bytes; a rerun copies
// nothing. (Where the kill lands varies; what must hold does not.)
TEST_F(Options, UpdateCompletesARunKilledHalfWay) {
    make_dir(path("many"));
    std::set<std::string> all;
    for (int k = 0; k < 400; ++k) {
        const std::string name = "IMG_" + std::to_string(1000 + k) + ".jpg";
        write_file(path("many/" + name), std::string(8192, static_cast<char>('a' + k % 26)) + name);
        all.insert(name);
    }
    MemFile out, err;
    const pid_t pid = start_process({kBinary, "-u", "many", "out"}, tmp.path(), out.fd(), err.fd());
    ::usleep(5000);
    ::kill(pid, SIGKILL);
    wait_for(pid);

    const auto resumed = varnolt({"-u", "many", "out"});
    EXPECT_EQ(resumed.exit_code(), 0) << resumed.err;
    const auto log = check_log("many", "out/rename.txt");
    EXPECT_EQ(log.size(), all.size());
    EXPECT_EQ(names_of(log), all);

    const auto again = varnolt({"-u", "many", "out"});
    EXPECT_EQ(again.exit_code(), 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(check_log("many", "out/rename.txt").size(), all.size());
}

// The done-when case on disk: -r -i -u twice copies the five images once.
TEST_F(Options, UpdateOverTheCameraTree) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto r = varnolt({"-r", "-i", "-u", "DCIM", "card"});
        EXPECT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(lines_of(r.out).size(), round == 0 ? 5u : 0u) << r.out;
        EXPECT_EQ(check_log("DCIM", "card/rename.txt").size(), 5u);
        EXPECT_EQ(entries(path("card")).size(), 6u);
    }
    // A copy that differs now is made again; the log keeps its old line.
    const auto log = check_log("DCIM", "card/rename.txt");
    write_file(path("card/" + log[0].copy), "changed");
    const auto r = varnolt({"-r", "-i", "-u", "DCIM", "card"});
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
    EXPECT_EQ(lines_of(read_file(path("card/rename.txt"))).size(), 6u);
    EXPECT_EQ(entries(path("card")).size(), 7u);
}

// --pairs over a card's folders: each shot's files under one stem, one after
// the other; the plan shows the groups; a sidecar added later takes its
// shot's stem with -u, and the plan says whose.
TEST_F(Options, GroupKeepsEachShotsFilesUnderOneStem) {
    make_dir(path("card"));
    make_dir(path("card/100CANON"));
    make_dir(path("card/101CANON"));
    for (const auto* name : {"100CANON/IMG_0010.JPG", "100CANON/IMG_0010.CR2", "100CANON/IMG_0011.JPG",
                             "101CANON/IMG_0010.JPG", "101CANON/IMG_0010.cr2"}) {
        write_file(path("card/") + name, std::string("shot ") + name);
    }
    // The stem of each copy's name, by the source it was made from; the
    // members of one group on lines one after the other.
    const auto stems = [&] {
        std::map<std::string, std::string> out;
        const auto lines = lines_of(read_file(path("pics/trip_rename.txt")));
        std::string previous;
        std::set<std::string> groups_done;
        for (const auto& line : lines) {
            const std::regex mapping(R"((\S+) +-> trip_([0-9a-f]{8})(\.[A-Za-z0-9.]+))");
            std::smatch m;
            if (!std::regex_match(line, m, mapping)) {
                ADD_FAILURE() << line;
                continue;
            }
            const std::string name = m[1].str();
            EXPECT_EQ(m[3].str(), name.substr(name.find('.'))) << line;
            EXPECT_EQ(read_file(path("pics/trip_" + m[2].str() + m[3].str())), read_file(path("card/" + name)));
            const std::string shot = name.substr(0, name.find('.'));
            if (shot != previous) {
                EXPECT_TRUE(groups_done.insert(shot).second) << shot << " comes apart";
            }
            previous = shot;
            out[name] = m[2].str();
        }
        return out;
    };

    const auto plan = varnolt({"-n", "-r", "-i", "-e", "jpg,cr2", "--pairs", "card", "pics", "trip_"});
    EXPECT_EQ(plan.exit_code(), 0) << plan.err;
    std::set<std::string> planned;
    for (const auto& line : lines_of(plan.out)) {
        if (line.find(" -> ") != std::string::npos) planned.insert(line.substr(line.find(' ') + 1));
    }
    EXPECT_EQ(planned, (std::set<std::string>{"card/100CANON/IMG_0010.JPG -> pics/ (group IMG_0010)",
                                              "card/100CANON/IMG_0010.CR2 -> pics/ (group IMG_0010)",
                                              "card/100CANON/IMG_0011.JPG -> pics/",
                                              "card/101CANON/IMG_0010.JPG -> pics/ (group IMG_0010)",
                                              "card/101CANON/IMG_0010.cr2 -> pics/ (group IMG_0010)"}));

    const auto first = varnolt({"-r", "-i", "-u", "--pairs", "-e", "jpg,cr2", "card", "pics", "trip_"});
    EXPECT_EQ(first.exit_code(), 0) << first.err;
    auto by_name = stems();
    ASSERT_EQ(by_name.size(), 5u);
    EXPECT_EQ(by_name["100CANON/IMG_0010.CR2"], by_name["100CANON/IMG_0010.JPG"]);
    EXPECT_EQ(by_name["101CANON/IMG_0010.cr2"], by_name["101CANON/IMG_0010.JPG"]);
    EXPECT_EQ(std::set<std::string>({by_name["100CANON/IMG_0010.JPG"], by_name["100CANON/IMG_0011.JPG"],
                                     by_name["101CANON/IMG_0010.JPG"]})
                  .size(),
              3u);

    // A sidecar written since, taken by a rerun with one more extension.
    write_file(path("card/101CANON/IMG_0010.cr2.xmp"), "sidecar");
    const std::vector<std::string> rerun = {"-r", "-i", "-u", "--pairs", "-e", "jpg,cr2,xmp", "card", "pics", "trip_"};
    std::vector<std::string> dry = rerun;
    dry.insert(dry.begin(), "-n");
    const auto plan2 = varnolt(dry);
    EXPECT_NE(plan2.out.find("1/1 card/101CANON/IMG_0010.cr2.xmp -> pics/ (group IMG_0010, stem of trip_" +
                             by_name["101CANON/IMG_0010.JPG"] + ".JPG)\n"),
              std::string::npos)
        << plan2.out;
    const auto second = varnolt(rerun);
    EXPECT_EQ(second.exit_code(), 0) << second.err;
    const std::string sidecar = "101CANON/IMG_0010.cr2.xmp";
    EXPECT_EQ(second.out, "1/1 " + sidecar + std::string(30 - sidecar.size(), ' ') + " -> trip_" +
                              by_name["101CANON/IMG_0010.JPG"] + ".cr2.xmp\n");
    const auto after = stems();
    EXPECT_EQ(after.size(), 6u);
    EXPECT_EQ(entries(path("pics")).size(), 7u);
}

// Times far from now, with nanoseconds, as a camera's card may hold them.
void set_times(const std::string& file, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds - 3600, 123456789}, {seconds, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

TEST_F(Options, PreserveGivesEachCopyItsSourcesTimes) {
    const std::vector<std::string> sources = {"DCIM/top.jpg", "DCIM/100CANON/IMG_0001.JPG",
                                              "DCIM/100CANON/EXTRA/IMG_0001.JPG", "DCIM/101CANON/IMG_0001.JPG"};
    std::map<std::string, struct stat> before;
    for (const auto& options : std::vector<std::vector<std::string>>{{"-p"}, {"--preserve", "--sync"}}) {
        SCOPED_TRACE(options[0]);
        // Set afresh: reading a source may set its access time.
        for (std::size_t k = 0; k < sources.size(); ++k) {
            set_times(path(sources[k]), 1'000'000'000 + static_cast<std::int64_t>(k) * 86400);
            ASSERT_EQ(::stat(path(sources[k]).c_str(), &before[sources[k].substr(5)]), 0);
        }
        fs::remove_all(path("card"));
        auto args = options;
        args.insert(args.end(), {"-r", "-i", "DCIM", "card"});
        const auto r = varnolt(args);
        ASSERT_EQ(r.exit_code(), 0) << r.err;
        // The copies' times before anything reads them (a read may set the
        // access time).
        const std::regex line("(.*\\S) +-> (\\S+)");
        std::size_t checked = 0;
        for (const auto& text : lines_of(read_file(path("card/rename.txt")))) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(text, m, line)) << text;
            if (!before.contains(m[1].str())) continue;
            const auto& source = before[m[1].str()];
            struct stat copy;
            ASSERT_EQ(::stat(path("card/" + m[2].str()).c_str(), &copy), 0);
            EXPECT_EQ(copy.st_mtim.tv_sec, source.st_mtim.tv_sec) << text;
            EXPECT_EQ(copy.st_mtim.tv_nsec, source.st_mtim.tv_nsec) << text;
            EXPECT_EQ(copy.st_atim.tv_sec, source.st_atim.tv_sec) << text;
            EXPECT_EQ(copy.st_atim.tv_nsec, source.st_atim.tv_nsec) << text;
            ++checked;
        }
        EXPECT_EQ(checked, sources.size());
        EXPECT_EQ(check_log("DCIM", "card/rename.txt").size(), 5u);
    }
    // Without -p a copy has the time it was made.
    const auto r = varnolt({"DCIM", "plain"});
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    const auto log = check_log("DCIM", "plain/rename.txt");
    ASSERT_EQ(log.size(), 1u);
    struct stat copy;
    ASSERT_EQ(::stat(path("plain/" + log[0].copy).c_str(), &copy), 0);
    EXPECT_GT(copy.st_mtim.tv_sec, before["top.jpg"].st_mtim.tv_sec + 86400);
}

// --sync changes nothing that a run leaves, also where it creates folders
// and where the prefix names a subfolder.
TEST_F(Options, SyncLeavesTheSameFilesAsARunWithout) {
    // Only the warnings about the names left behind go to standard error.
    const std::string jpeg = "varnolt: 1 more name ends in \".JPEG\"; -e jpg,jpeg takes it\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--sync", "-r", "-i", "DCIM", "new/deeper"}, jpeg},
        {{"--sync", "-a", "-r", "-i", "DCIM", "new/deeper"}, jpeg},
        {{"--sync", "photos", "new", "deeper/t_"},
         "varnolt: 1 more name ends in \".JPG\", 1 in \".Jpg\", 1 in \".jpeg\"; -i and -e jpg,jpeg take them\n"}};
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE(args.back());
        const auto r = varnolt(args);
        ASSERT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(r.err, err);
    }
    EXPECT_EQ(check_log("DCIM", "new/deeper/rename.txt").size(), 10u);
    // The prefix's folder holds the last run's log and copy.
    EXPECT_EQ(lines_of(read_file(path("new/deeper/t_rename.txt"))).size(), 1u);
    EXPECT_EQ(entries(path("new/deeper")).size(), 13u);
}

// The order of the durable writes, as the command makes them (its fsync
// calls and its writes to the mapping log, seen from inside it): each copy
// and its folder before the copy's mapping line; the log and its folder
// after the last line; each folder the run created in its parent.
TEST_F(Options, SyncFlushesEachCopyBeforeItsMappingLineAndTheLogAtTheEnd) {
    const std::string root = fs::canonical(tmp.path()).native();
    const std::string out = root + "/new/out";
    const auto traced = [&](const std::vector<std::string>& args) {
        const std::string trace = path("trace.txt");
        fs::remove(trace);
        std::vector<std::string> argv = preloaded({"VARNOLT_TRACE=" + trace});
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = run_process(argv, tmp.path());
        EXPECT_EQ(r.exit_code(), 0) << r.err;
        return exists(trace) ? lines_of(read_file(trace)) : std::vector<std::string>{};
    };

    const auto lines = traced({"--sync", "-i", "photos", "new/out"});
    ASSERT_FALSE(lines.empty());
    // The folders makedirs created, each in its parent.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "fsync " + root + "/new"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "fsync " + root), 1);
    std::size_t copies = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (lines[k] != "write " + out + "/rename.txt") continue;
        ++copies;
        ASSERT_GE(k, 2u);
        // The copy, by its name or, written unnamed (O_TMPFILE), as the
        // system names such a file.
        EXPECT_TRUE(std::regex_match(
            lines[k - 2], std::regex("fsync " + out + "/([0-9a-f]{8}\\.(jpg|JPG|Jpg)|#[0-9]+ \\(deleted\\))")))
            << lines[k - 2];
        EXPECT_EQ(lines[k - 1], "fsync " + out);
    }
    EXPECT_EQ(copies, 3u);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "fsync " + out + "/rename.txt");
    EXPECT_EQ(lines.back(), "fsync " + out);

    // Nothing else is flushed: each copy and its folder, the log and its
    // folder, the two folders' parents.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("fsync"); }),
              3 * 2 + 2 + 2);
    // Without --sync, no flush at all.
    const auto plain = traced({"-i", "photos", "plain"});
    EXPECT_TRUE(std::none_of(plain.begin(), plain.end(), [](const auto& l) { return l.starts_with("fsync"); }));
    EXPECT_EQ(plain.size(), 3u);
}

TEST_F(Options, ListFromStandardInput) {
    using namespace std::string_literals;
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::set<std::string> taken;
        std::string err = "";
    };
    const std::vector<Case> cases = {
        {{"-", "out"},
         "photos/a.jpg\nphotos/b.JPG\r\nphotos/notes.txt\n\nphotos/d.Jpg",
         {"a.jpg"},
         "varnolt: 1 more name ends in \".JPG\", 1 in \".Jpg\"; -i takes them\n"},
        {{"-i", "-", "out"},
         "photos/a.jpg\nphotos/b.JPG\r\nphotos/notes.txt\n\nphotos/d.Jpg",
         {"a.jpg", "b.JPG", "d.Jpg"}},
        {{"-0", "-", "out"},
         "photos/a.jpg\0photos/c.jpeg\0photos/e.jpg.txt\0"s,
         {"a.jpg"},
         "varnolt: 1 more name ends in \".jpeg\"; -e jpg,jpeg takes it\n"},
        // The list ends without its last NUL.
        {{"--null", "-e", "jpeg", "-", "out"}, "photos/a.jpg\0photos/c.jpeg"s, {"c.jpeg"}},
        {{"-", "out"}, "", {}, "varnolt: no lines ending in \".jpg\" in standard input\n"},
        {{"-", "out"},
         "photos/b.JPG\n",
         {},
         "varnolt: no lines ending in \".jpg\" in standard input (1 ends in \".JPG\")\n"},
        {{"-0", "-", "out"},
         "photos/b.JPG\0"s,
         {},
         "varnolt: no entries ending in \".jpg\" in standard input (1 ends in \".JPG\")\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.input);
        fs::remove_all(path("out"));
        const auto r = varnolt(c.args, c.input);
        EXPECT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(lines_of(r.out).size(), c.taken.size());
        if (c.taken.empty()) {
            EXPECT_FALSE(exists(path("out")));
        } else {
            EXPECT_EQ(names_of(check_log("photos", "out/rename.txt")), c.taken);
        }
    }

    // A file named "-" is a list file when given as ./-.
    write_file(path("-"), "photos/a.jpg\n");
    const auto r = varnolt({"./-", "out2"}, "photos/b.JPG\n");
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(names_of(check_log("photos", "out2/rename.txt")), (std::set<std::string>{"a.jpg"}));
}

// With -0 a name may hold line ends anywhere, from standard input and from
// a list file alike; the log names it by its bytes.
TEST_F(Options, NullTerminatedEntriesKeepLineEndsInNames) {
    const std::vector<std::string> names = {"line\nend.jpg", "\nfirst.jpg", "cr\r\n.jpg"};
    std::string list;
    for (const auto& n : names) {
        write_file(path("photos/") + n, "image " + n);
        list += "photos/" + n + '\0';
    }
    write_file(path("list0"), list);
    for (const auto& [args, input] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-0", "-", "out1"}, list}, {{"-0", "list0", "out2"}, ""}}) {
        SCOPED_TRACE(args[2]);
        const auto r = varnolt(args, input);
        ASSERT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(r.err, "");
        const auto log = read_file(path(args[2] + "/rename.txt"));
        std::set<std::string> contents;
        for (const auto& copy : entries(path(args[2]))) {
            if (copy == "rename.txt") continue;
            contents.insert(read_file(path(args[2] + "/" + copy)));
            // Each copy's mapping line starts with its source's whole name.
            const std::string content = read_file(path(args[2] + "/" + copy));
            const std::string name = content.substr(6);
            EXPECT_NE(log.find(name + std::string(std::max<std::size_t>(30, name.size()) - name.size(), ' ') + " -> " +
                               copy + "\n"),
                      std::string::npos)
                << log;
        }
        EXPECT_EQ(contents, (std::set<std::string>{"image line\nend.jpg", "image \nfirst.jpg", "image cr\r\n.jpg"}));
    }
}

bool have_terminals() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    ::close(master);
    return true;
}

// --keep-going: each image that cannot be copied gets one message line
// (its step and reason), the others are copied, the status is 1, and the
// log lists exactly the copies made; -u later copies only what failed.
TEST_F(Options, KeepGoingReportsEachFailingImageAndCopiesTheRest) {
    make_dir(path("card"));
    for (const auto* name : {"a.jpg", "c.jpg", "e.jpg"}) write_file(path("card/") + name, std::string("photo ") + name);
    fs::create_symlink("/dev/null", path("card/b.jpg"));  // refused before it is opened
    make_dir(path("card/d.jpg"));

    const auto r = varnolt({"--keep-going", "--sort=name", "card", "out"});
    EXPECT_EQ(r.exit_code(), 1) << r.err;
    const auto errors = lines_of(r.err);
    ASSERT_EQ(errors.size(), 2u) << r.err;
    EXPECT_TRUE(std::regex_match(errors[0],
                                 std::regex("varnolt: line 48: cannot copy 'card/b\\.jpg' to 'out/[0-9a-f]{8}\\.jpg': "
                                            "it is a character device")))
        << errors[0];
    EXPECT_TRUE(std::regex_match(errors[1],
                                 std::regex("varnolt: line 48: cannot copy 'card/d\\.jpg' to 'out/[0-9a-f]{8}\\.jpg': "
                                            "Is a directory")))
        << errors[1];
    EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;
    EXPECT_EQ(names_of(check_log("card", "out/rename.txt")), (std::set<std::string>{"a.jpg", "c.jpg", "e.jpg"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(path("out")), fs::directory_iterator()), 4);
    // A dry run meets the same two and counts them.
    const auto plan = varnolt({"-n", "--keep-going", "--sort=name", "card", "plan"});
    EXPECT_EQ(plan.exit_code(), 1);
    EXPECT_EQ(lines_of(plan.err).size(), 2u) << plan.err;
    EXPECT_NE(plan.out.find("\n5 images, 33 bytes, 2 failed\n"), std::string::npos) << plan.out;
    EXPECT_FALSE(exists(path("plan")));

    // Mended, the two are copied by -u, and only they.
    fs::remove(path("card/b.jpg"));
    fs::remove(path("card/d.jpg"));
    write_file(path("card/b.jpg"), "photo b");
    write_file(path("card/d.jpg"), "photo d");
    const auto rerun = varnolt({"-u", "--keep-going", "card", "out"});
    EXPECT_EQ(rerun.exit_code(), 0) << rerun.err;
    EXPECT_EQ(rerun.err, "");
    EXPECT_EQ(lines_of(rerun.out).size(), 2u) << rerun.out;
    EXPECT_EQ(check_log("card", "out/rename.txt").size(), 5u);
    EXPECT_EQ(std::distance(fs::directory_iterator(path("out")), fs::directory_iterator()), 6);

    // Without it the first failure ends the run, as before.
    fs::remove(path("card/b.jpg"));
    fs::create_symlink("/dev/null", path("card/b.jpg"));
    const auto stop = varnolt({"--sort=name", "card", "out2"});
    EXPECT_EQ(stop.exit_code(), 1);
    EXPECT_EQ(lines_of(stop.out).size(), 1u) << stop.out;
}

// A pseudo-terminal as standard error: what the command writes there,
// without its carriage returns unless `as_written`.
std::string stderr_on_a_terminal(const std::vector<std::string>& argv, const std::string& cwd, int& status,
                                 bool as_written = false) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(terminal, 0);
    MemFile out;
    status = wait_for(start_process(argv, cwd, out.fd(), terminal));
    ::close(terminal);
    std::string text;
    char block[4096];
    ssize_t n;
    // Once no end is open, reading the rest ends with EIO.
    while ((n = ::read(master, block, sizeof block)) > 0) text.append(block, static_cast<std::size_t>(n));
    ::close(master);
    if (!as_written) text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

TEST_F(Options, SummaryOnATerminalUnlessQuietOrDry) {
    if (!have_terminals()) GTEST_SKIP() << "no pseudo-terminals here (posix_openpt fails)";
    int status = 0;
    const auto summary = stderr_on_a_terminal({kBinary, "-i", "-e", "jpg,jpeg", "photos", "out", "t_"}, tmp.path(),
                                              status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::regex_match(
        summary,
        std::regex("varnolt: 4 images copied, 45 bytes, [0-9]+\\.[0-9]{2} s(, [0-9.]+ (bytes|kB)/s)?; mapping log: "
                   "out/t_rename.txt\n")))
        << summary;
    EXPECT_EQ(check_log("photos", "out/t_rename.txt", "t_").size(), 4u);

    // With -u, the images already there are counted apart.
    write_file(path("photos/f.jpg"), "new image");
    const auto rerun = stderr_on_a_terminal({kBinary, "-u", "-i", "-e", "jpg,jpeg", "photos", "out", "t_"}, tmp.path(),
                                            status);
    EXPECT_TRUE(std::regex_match(rerun, std::regex("varnolt: 1 image copied, 4 already there, 9 bytes, "
                                                   "[0-9]+\\.[0-9]{2} s(, [0-9.]+ (bytes|kB)/s)?; mapping log: "
                                                   "out/t_rename.txt\n")))
        << rerun;

    EXPECT_EQ(stderr_on_a_terminal({kBinary, "-q", "-i", "-e", "jpg,jpeg", "photos", "out2"}, tmp.path(), status), "");
    EXPECT_EQ(stderr_on_a_terminal({kBinary, "-n", "-i", "-e", "jpg,jpeg", "photos", "out3"}, tmp.path(), status), "");
    EXPECT_FALSE(exists(path("out3")));
}

// A copy that runs longer than half a second shows a byte meter on a
// terminal, written over in place and cleared at the copy's end; a quick
// copy shows none, and a pipe or a file never gets one. The preloaded
// library pauses after each chunk of 1 MiB, so that 3.5 MB take about a
// second.
TEST_F(Options, ByteMeterOnATerminalOnlyWhileALongCopyRuns) {
    if (!have_terminals()) GTEST_SKIP() << "no pseudo-terminals here (posix_openpt fails)";
    make_dir(path("big"));
    std::string content(3'500'000, '\0');
    for (std::size_t k = 0; k < content.size(); ++k) content[k] = static_cast<char>(k * 7919 % 251);
    write_file(path("big/big.jpg"), content);
    write_file(path("big/a.jpg"), "small");
    const auto slow = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = preloaded({"VARNOLT_CHUNK_PAUSE_MS=250"});
        argv.push_back("--sort=name");
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    };

    int status = 0;
    const auto shown = stderr_on_a_terminal(slow({"big", "out"}), tmp.path(), status, true);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::regex_search(shown, std::regex("^\rbig/big\\.jpg  [0-9.]+ MB / 3\\.5 MB  [0-9.]+ [kM]B/s")))
        << shown;
    // Cleared before the summary, which gives the size as people read it.
    EXPECT_TRUE(std::regex_search(shown, std::regex("/s *\r +\rvarnolt: 2 images copied, 3\\.5 MB, [0-9.]+ s, "
                                                    "[0-9.]+ [kM]B/s; mapping log: out/rename\\.txt\r?\n$")))
        << shown;
    EXPECT_EQ(shown.find("a.jpg"), std::string::npos) << shown;
    EXPECT_EQ(read_file(path("out/") + check_log("big", "out/rename.txt").at(1).copy), content);

    // -q: none either.
    EXPECT_EQ(stderr_on_a_terminal(slow({"-q", "big", "out2"}), tmp.path(), status, true), "");
    // A pipe, and a file.
    const auto piped = run_process(slow({"big", "out3"}), tmp.path());
    EXPECT_EQ(piped.exit_code(), 0);
    EXPECT_EQ(piped.err, "");
    MemFile out;
    MemFile err;
    EXPECT_EQ(wait_for(start_process(slow({"big", "out4"}), tmp.path(), out.fd(), err.fd())), 0);
    EXPECT_EQ(err.contents(), "");
    EXPECT_EQ(lines_of(out.contents()).size(), 2u);
}

// Hidden entries left out: the summary and -n say how many (a hidden
// folder as one, not entered); a run that copies nothing says that it
// made no log.
TEST_F(Options, HiddenEntriesLeftOutAreCountedInTheSummaryAndThePlan) {
    if (!have_terminals()) GTEST_SKIP() << "no pseudo-terminals here (posix_openpt fails)";
    make_dir(path("DCIM/.thumbnails"));
    for (const auto* name : {"DCIM/.thumbnails/a.jpg", "DCIM/.thumbnails/b.jpg", "DCIM/100CANON/._IMG_0001.JPG",
                             "DCIM/.DS_Store", "photos/.x.jpg"})
        write_file(path(name), name);
    int status = 0;
    const auto summary = stderr_on_a_terminal({kBinary, "-r", "-i", "-e", "jpg,jpeg", "DCIM", "card"}, tmp.path(),
                                              status);
    EXPECT_TRUE(std::regex_match(summary, std::regex("varnolt: 6 images copied, [0-9]+ bytes, [0-9.]+ s"
                                                     "(, [0-9.]+ (bytes|kB)/s)?; mapping log: "
                                                     "card/rename.txt\nvarnolt: 1 hidden folder and 1 hidden image "
                                                     "left out \\(--hidden takes them\\)\n")))
        << summary;
    EXPECT_EQ(check_log("DCIM", "card/rename.txt").size(), 6u);

    const auto plan = varnolt({"-n", "-q", "photos", "out"});
    EXPECT_EQ(plan.out,
              "1 image, 11 bytes\n1 hidden image left out (--hidden takes it)\nnew folder: out\n"
              "mapping log: out/rename.txt (new)\n");
    const auto hidden = varnolt({"-n", "-q", "--hidden", "photos", "out"});
    EXPECT_EQ(hidden.out.rfind("2 images, ", 0), 0u) << hidden.out;
    EXPECT_EQ(hidden.out.find("hidden"), std::string::npos) << hidden.out;

    make_dir(path("empty"));
    const auto none = stderr_on_a_terminal({kBinary, "empty", "nothing/here"}, tmp.path(), status);
    EXPECT_TRUE(
        std::regex_search(none, std::regex("varnolt: 0 images copied, 0 bytes, [0-9.]+ s; no mapping log made\n")))
        << none;
    EXPECT_FALSE(exists(path("nothing")));
}

// What a run leaves behind, with the fewest options that take it: images
// in other letter cases, ".jpeg", images in subfolders without -r, and
// without -e the camera's raw files.
TEST_F(Options, WarningsNameTheOptionsThatTakeWhatWasLeftBehind) {
    make_dir(path("card"));
    for (const auto* name : {"card/a.jpg", "card/b.JPG", "card/b.CR2", "card/c.nef", "card/notes.txt"})
        write_file(path(name), name);
    make_dir(path("card/sub"));
    for (const auto* name : {"card/sub/d.JPG", "card/sub/d.CR2", "card/sub/e.jpeg"}) write_file(path(name), name);
    make_dir(path("card/.cache"));
    write_file(path("card/.cache/x.jpg"), "hidden");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"card", "o1"},
         "varnolt: 1 more name ends in \".JPG\", and 2 more images in 1 subfolder; -r, -i and -e jpg,jpeg take them\n"
         "varnolt: 3 raw files (\".CR2\", \".nef\") left behind; -e jpg,CR2,nef takes them too\n"},
        {{"-r", "-i", "card", "o2"},
         "varnolt: 1 more name ends in \".jpeg\"; -e jpg,jpeg takes it\n"
         "varnolt: 3 raw files (\".cr2\", \".nef\") left behind; -e jpg,cr2,nef takes them too\n"},
        {{"-r", "-i", "-e", "jpg,jpeg,cr2,nef", "card", "o3"}, ""},
        {{"-n", "-q", "card/sub", "o4"},
         "varnolt: no names ending in \".jpg\" in 'card/sub' (1 ends in \".JPG\")\n"
         "varnolt: 1 raw file (\".CR2\") left behind; -e jpg,CR2 takes it too\n"},
    };
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE(args.back());
        const auto r = varnolt(args);
        EXPECT_EQ(r.exit_code(), 0);
        EXPECT_EQ(r.err, err);
    }
}

// A pseudo-terminal as standard output and error, as a user sees them:
// what the command writes there, in order.
std::string output_on_a_terminal(const std::vector<std::string>& argv, const std::string& cwd) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(terminal, 0);
    wait_for(start_process(argv, cwd, terminal, terminal));
    ::close(terminal);
    std::string text;
    char block[4096];
    ssize_t n;
    while ((n = ::read(master, block, sizeof block)) > 0) text.append(block, static_cast<std::size_t>(n));
    ::close(master);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// A source folder that holds a mapping log looks like an earlier run's
// destination: the run warns, and still runs. Not for this run's own log
// (DST = SRC), nor for a file of that name that is no mapping log.
TEST_F(Options, ASourceHoldingAMappingLogIsWarnedOf) {
    ASSERT_EQ(varnolt({"-i", "photos", "trip", "t_"}).exit_code(), 0);
    const std::string warning =
        "varnolt: 'trip' holds the mapping log 'trip/t_rename.txt': it looks like the "
        "destination of an earlier import (are SRC and DST swapped?)\n";
    const auto swapped = varnolt({"-i", "trip", "back"});
    EXPECT_EQ(swapped.exit_code(), 0);
    EXPECT_EQ(swapped.err, warning);
    EXPECT_EQ(check_log("trip", "back/rename.txt").size(), 3u);
    const auto plan = varnolt({"-n", "-q", "-r", "-i", "trip", "back2"});
    EXPECT_EQ(plan.err, warning);
    EXPECT_EQ(varnolt({"-u", "-i", "trip", "trip", "t_"}).err.find("holds the mapping log"), std::string::npos);
    write_file(path("photos/rename.txt"), "things to rename later\n");
    EXPECT_EQ(varnolt({"-q", "photos", "o"}).err.find("holds the mapping log"), std::string::npos);
    // Said before the first copy, where one may still stop the run.
    if (have_terminals()) {
        const auto seen = output_on_a_terminal({kBinary, "-i", "trip", "back3"}, tmp.path());
        EXPECT_EQ(seen.rfind(warning + "1/3 ", 0), 0u) << seen;
    }
}

// A name that holds an escape sequence or a line end: quoted in messages
// as a shell reads it back, shown with '?' on a terminal, and written as it
// is to a pipe and to the mapping log.
TEST_F(Options, NamesCannotActOnTheTerminal) {
    if (!have_terminals()) GTEST_SKIP() << "no pseudo-terminals here (posix_openpt fails)";
    const std::string bad = "bad\x1b[31mred.jpg";
    make_dir(path("odd"));
    write_file(path("odd/") + bad, "image");

    const auto missing = varnolt({"missing\x1b[2J\n", "out"});
    EXPECT_EQ(missing.exit_code(), 1);
    EXPECT_EQ(missing.err,
              "varnolt: line 31: cannot list folder 'missing'$'\\033''[2J'$'\\n': "
              "No such file or directory\n");

    const auto piped = varnolt({"odd", "piped"});
    EXPECT_EQ(piped.exit_code(), 0) << piped.err;
    EXPECT_EQ(piped.out.substr(0, 4 + bad.size()), "1/1 " + bad);
    EXPECT_EQ(read_file(path("piped/rename.txt")).substr(0, bad.size()), bad);

    const std::string shown = "bad?[31mred.jpg";
    const auto run = output_on_a_terminal({kBinary, "odd", "shown"}, tmp.path());
    EXPECT_EQ(run.find('\x1b'), std::string::npos) << run;
    EXPECT_EQ(run.rfind("1/1 " + shown, 0), 0u) << run;
    EXPECT_EQ(read_file(path("shown/rename.txt")).substr(0, bad.size()), bad);
    const auto plan = output_on_a_terminal({kBinary, "-n", "odd", "new\x1b[2Jout"}, tmp.path());
    EXPECT_EQ(plan, "1/1 odd/" + shown +
                        " -> new?[2Jout/\n1 image, 5 bytes\nnew folder: new?[2Jout\n"
                        "mapping log: new?[2Jout/rename.txt (new)\n");
}

// On a terminal, where standard output and error mix, a dry run's plan
// ends before the warning about what it leaves behind.
TEST_F(Options, DryRunWarnsAfterItsPlan) {
    if (!have_terminals()) GTEST_SKIP() << "no pseudo-terminals here (posix_openpt fails)";
    const auto text = output_on_a_terminal({kBinary, "-n", "photos", "out"}, tmp.path());
    EXPECT_EQ(text,
              "1/1 photos/a.jpg -> out/\n1 image, 11 bytes\nnew folder: out\nmapping log: out/rename.txt (new)\n"
              "varnolt: 1 more name ends in \".JPG\", 1 in \".Jpg\", 1 in \".jpeg\"; -i and -e jpg,jpeg take them\n");
}

// A folder run without -r that selects nothing says what -r would take
// from the subfolders, as a camera's card holds its images there, with
// the fewest options that take them all.
TEST_F(Options, ACardWithoutRecursiveSaysWhatItWouldTake) {
    for (const auto* dir : {"card", "card/DCIM", "card/DCIM/100CANON", "card/DCIM/101CANON"}) make_dir(path(dir));
    for (const auto* name :
         {"card/DCIM/100CANON/IMG_0001.JPG", "card/DCIM/100CANON/IMG_0002.JPG", "card/DCIM/101CANON/IMG_0003.JPG",
          "card/DCIM/101CANON/small.jpg", "card/DCIM/101CANON/notes.txt"}) {
        write_file(path(name), name);
    }
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"card/DCIM", "pics"},
         "no names ending in \".jpg\" in 'card/DCIM'; -r -i would take 4 images in 2 subfolders"},
        {{"-i", "card/DCIM", "pics"},
         "no names ending in \".jpg\" (in any letter case) in 'card/DCIM'; -r would take 4 images in 2 subfolders"},
        {{"-e", "JPG", "card", "pics"},
         "no names ending in \".JPG\" in 'card'; -r -i would take 4 images in 2 subfolders"},
        {{"-i", "-e", "JPG", "card", "pics"},
         "no names ending in \".JPG\" (in any letter case) in 'card'; -r would take 4 images in 2 subfolders"},
        {{"-e", "png", "card/DCIM", "pics"}, "no names ending in \".png\" in 'card/DCIM'"},
        {{"-n", "card/DCIM/100CANON", "pics"},
         "no names ending in \".jpg\" in 'card/DCIM/100CANON' (2 end in \".JPG\")"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(reason);
        const auto r = varnolt(args);
        EXPECT_EQ(r.exit_code(), 0);
        EXPECT_EQ(r.err, "varnolt: " + reason + "\n");
    }
    // Without small.jpg, the same; a hidden folder's images and ".jpeg"
    // count as what they need: a hidden folder not, a ".JPEG" with -e.
    ::unlink(path("card/DCIM/101CANON/small.jpg").c_str());
    const auto upper = varnolt({"card/DCIM", "pics"});
    EXPECT_EQ(upper.err,
              "varnolt: no names ending in \".jpg\" in 'card/DCIM'; -r -i would take 3 images in 2 subfolders\n");
    make_dir(path("card/DCIM/.thumbnails"));
    for (const auto* name : {"card/DCIM/.thumbnails/a.jpg", "card/DCIM/.thumbnails/b.jpg", "card/DCIM/.c.jpg"})
        write_file(path(name), name);
    EXPECT_EQ(varnolt({"card/DCIM", "pics"}).err, upper.err);
    write_file(path("card/DCIM/101CANON/phone.JPEG"), "jpeg");
    EXPECT_EQ(varnolt({"card/DCIM", "pics"}).err,
              "varnolt: no names ending in \".jpg\" in 'card/DCIM'; -r -i -e jpg,jpeg would take 4 images in 2 "
              "subfolders\n");
    EXPECT_FALSE(exists(path("pics")));
    // With --hidden the hidden image is taken, and the hidden folder's
    // images are left behind with the others.
    const auto hidden = varnolt({"--hidden", "card/DCIM", "pics"});
    EXPECT_EQ(hidden.err, "varnolt: 6 more images in 3 subfolders; -r, -i and -e jpg,jpeg take them\n");
    EXPECT_EQ(hidden.out.rfind("1/1 .c.jpg ", 0), 0u) << hidden.out;
}

// A run stopped at its second image, whose source another process holds
// under a lease, with its standard output a pipe.
struct PipedRun {
    std::string seen;  // what the pipe's reader had got while the run waited
    int status = 0;
    std::string err;
};

TEST_F(Options, LineBufferedProgressReachesAReaderAsItHappens) {
    write_file(path("list.txt"), "photos/a.jpg\nphotos/d.Jpg\n");
    // `close_reader`: the reader goes away before the lease is let go;
    // `shell`: what the shell does before it runs the command.
    const auto piped_run = [&](const std::vector<std::string>& options, bool close_reader, const char* shell,
                               PipedRun& result) {
        std::optional<LeaseHolder> holder;
        holder.emplace(path("photos/d.Jpg"), F_WRLCK, "", /*let_go=*/false);
        if (holder->error() != 0) return false;
        int pipe_fds[2];
        EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        MemFile err;
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int fds[3] = {null, pipe_fds[1], err.fd()};
        std::vector<std::string> argv = {"/bin/sh", "-c", std::string(shell) + " exec \"$0\" \"$@\"", kBinary, "-i"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"list.txt", "out"});
        const pid_t pid = spawn(argv, tmp.path(), fds);
        ::close(null);
        ::close(pipe_fds[1]);
        EXPECT_TRUE(holder->wait_for_break(20000)) << "the run did not reach its second image";
        pollfd p{pipe_fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) == 1) {
            char block[4096];
            const ssize_t n = ::read(pipe_fds[0], block, sizeof block);
            if (n > 0) result.seen.assign(block, static_cast<std::size_t>(n));
        }
        if (close_reader) ::close(pipe_fds[0]);
        holder.reset();
        const auto how = wait_for(pid, 30);
        EXPECT_FALSE(how.timed_out);
        if (!close_reader) ::close(pipe_fds[0]);
        result.status = how.status;
        result.err = err.contents();
        return true;
    };
    const std::regex first_line("1/2 a\\.jpg +-> [0-9a-f]{8}\\.jpg\n");
    // The command starts with SIGPIPE at its default action, whatever this
    // process was started with.
    struct sigaction default_action {
    }, old_action{};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, &old_action);
    struct Restore {
        struct sigaction& old;
        ~Restore() { ::sigaction(SIGPIPE, &old, nullptr); }
    } restore{old_action};

    PipedRun buffered, lined;
    if (!piped_run({}, false, "", buffered)) GTEST_SKIP() << "no lease on this file system";
    EXPECT_EQ(buffered.seen, "");
    EXPECT_TRUE(WIFEXITED(buffered.status) && WEXITSTATUS(buffered.status) == 0) << buffered.err;

    ASSERT_TRUE(piped_run({"--line-buffered", "-a"}, false, "", lined));
    EXPECT_TRUE(std::regex_match(lined.seen, first_line)) << lined.seen;
    EXPECT_TRUE(WIFEXITED(lined.status) && WEXITSTATUS(lined.status) == 0) << lined.err;

    // The reader goes away (varnolt ... | head -1): the run ends at the
    // next progress line, after that image's copy and mapping line, quietly
    // by SIGPIPE; started with SIGPIPE ignored, it says so, status 1.
    PipedRun gone, ignored;
    ASSERT_TRUE(piped_run({"--line-buffered"}, true, "", gone));
    EXPECT_TRUE(std::regex_match(gone.seen, first_line)) << gone.seen;
    EXPECT_TRUE(WIFSIGNALED(gone.status) && WTERMSIG(gone.status) == SIGPIPE) << gone.status << " " << gone.err;
    EXPECT_EQ(gone.err, "");
    EXPECT_EQ(check_log("photos", "out/rename.txt").size(), 2u);
    ASSERT_TRUE(piped_run({"--line-buffered"}, true, "trap '' PIPE;", ignored));
    EXPECT_TRUE(WIFEXITED(ignored.status) && WEXITSTATUS(ignored.status) == 1) << ignored.status;
    EXPECT_EQ(ignored.err, "varnolt: line 51: cannot write to standard output: Broken pipe\n");
    EXPECT_EQ(check_log("photos", "out/rename.txt").size(), 2u);
}

// A short name is taken when a file has it on disk or when the dry run
// itself would already have made a copy under it: then a new one is drawn,
// as in the run.
TEST(DryRunHost, DrawsAgainForNamesTakenOnDiskOrByItsOwnCopies) {
    TempDir tmp;
    make_dir(tmp / "photos");
    write_file(tmp / "photos/a.jpg", "aa");
    write_file(tmp / "list.txt", tmp / "photos/a.jpg\n" + tmp / "photos/a.jpg\n");
    make_dir(tmp / "out");
    write_file(tmp / "out/70000000.jpg", "taken");
    const auto before = snapshot(tmp.path());

    ScriptedUuids uuids({0x70000000, 0x11, 0x11, 0x12});
    MemFile out;
    varnolt::native::Writer writer(out.fd(), "standard output", false);
    varnolt::native::DryRunHost host({"varnolt", tmp / "list.txt", tmp / "out"}, uuids, writer);
    varnolt::job::run(host);
    writer.flush();

    EXPECT_EQ(uuids.draws(), 4u);
    EXPECT_EQ(std::get<std::string>(host.host().names().at(varnolt::job::Name::to_name)), "00000012.jpg");
    EXPECT_EQ(host.host().stats().copied, 2);
    EXPECT_EQ(host.host().stats().bytes, 4);
    EXPECT_EQ(lines_of(out.contents()), (std::vector<std::string>{"1/2 " + tmp / "photos/a.jpg -> " + tmp / "out/",
                                                                  "2/2 " + tmp / "photos/a.jpg -> " + tmp / "out/"}));
    EXPECT_EQ(snapshot(tmp.path()), before);
}

}  // namespace
