// The run with the command's inputs on a host whose files live in memory:
// which images each set of inputs takes, under which names and in what
// order; -u over reruns, resumes and earlier logs of every shape.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "job/driver.hpp"
#include "tests/common/memory_host.hpp"
#include "tests/common/memory_run.hpp"
#include "tests/common/support.hpp"

namespace {

using namespace varnolt;
using job::Inputs;
using job::Order;
using test::Mapped;
using test::mapped;
using test::MemoryHost;

static_assert(job::CommandHost<MemoryHost>);

std::vector<std::string> names_of(const std::vector<Mapped>& log) {
    std::vector<std::string> names;
    for (const auto& m : log) names.push_back(m.name);
    return names;
}

class RunWithInputs : public test::MemoryRun {
protected:
    RunWithInputs() {
        // A camera's card, its entries made out of name order; the times
        // order them otherwise again.
        for (const auto* folder : {"DCIM", "DCIM/101CANON", "DCIM/100CANON", "DCIM/MISC"}) host_.add_folder(folder);
        host_.add_file("DCIM/101CANON/IMG_0002.jpg", "101-2", 50);
        host_.add_file("DCIM/101CANON/IMG_0001.JPG", "101-1", 60);
        host_.add_file("DCIM/100CANON/IMG_0004.JPG", "100-4", 10);
        host_.add_file("DCIM/100CANON/IMG_0001.JPG", "100-1", 30);
        host_.add_file("DCIM/100CANON/IMG_0003.CR2", "raw", 5);
        host_.add_file("DCIM/100CANON/IMG_0002.JPG", "100-2", 20);
        host_.add_file("DCIM/MISC/thumb.jpeg", "thumb", 1);
    }

    // The log's lines, and each copy holding its source's bytes.
    std::vector<Mapped> log(const std::string& dst, const std::string& src) {
        const auto lines = mapped(host_.content(dst + "/rename.txt"));
        for (const auto& m : lines) {
            EXPECT_TRUE(host_.has_file(dst + "/" + m.copy)) << m.copy;
            if (host_.has_file(dst + "/" + m.copy) && host_.has_file(src + "/" + m.name)) {
                EXPECT_EQ(host_.content(dst + "/" + m.copy), host_.content(src + "/" + m.name)) << m.name;
            }
        }
        return lines;
    }
};

Inputs with(void (*set)(Inputs&)) {
    Inputs in;
    set(in);
    return in;
}

TEST_F(RunWithInputs, EachSetOfInputsTakesItsImagesUnderTheirNamesInItsOrder) {
    struct Case {
        const char* what;
        Inputs in;
        std::string src;
        std::vector<std::string> names;  // the log's first column, in order
    };
    const std::vector<Case> cases = {
        {"default", {}, "DCIM/101CANON", {"IMG_0002.jpg"}},
        {"a folder of folders", {}, "DCIM", {}},
        {"-i", with([](Inputs& in) { in.ignore_case = true; }), "DCIM/101CANON", {"IMG_0002.jpg", "IMG_0001.JPG"}},
        {"-e JPG", with([](Inputs& in) { in.extensions = {".JPG"}; }), "DCIM/101CANON", {"IMG_0001.JPG"}},
        {"-r", with([](Inputs& in) { in.recursive = true; }), "DCIM", {"101CANON/IMG_0002.jpg"}},
        {"-r -i",
         with([](Inputs& in) { in.recursive = in.ignore_case = true; }),
         "DCIM",
         {"101CANON/IMG_0002.jpg", "101CANON/IMG_0001.JPG", "100CANON/IMG_0004.JPG", "100CANON/IMG_0001.JPG",
          "100CANON/IMG_0002.JPG"}},
        {"-r -i -e jpg,jpeg",
         with([](Inputs& in) {
             in.recursive = in.ignore_case = true;
             in.extensions = {".jpg", ".jpeg"};
         }),
         "DCIM/MISC/",
         {"thumb.jpeg"}},
        {"-r -i --sort=name",
         with([](Inputs& in) {
             in.recursive = in.ignore_case = true;
             in.order = Order::name;
         }),
         "DCIM",
         {"100CANON/IMG_0001.JPG", "100CANON/IMG_0002.JPG", "100CANON/IMG_0004.JPG", "101CANON/IMG_0001.JPG",
          "101CANON/IMG_0002.jpg"}},
        {"-r -i --sort=time",
         with([](Inputs& in) {
             in.recursive = in.ignore_case = true;
             in.order = Order::time;
         }),
         "DCIM",
         {"100CANON/IMG_0004.JPG", "100CANON/IMG_0002.JPG", "100CANON/IMG_0001.JPG", "101CANON/IMG_0002.jpg",
          "101CANON/IMG_0001.JPG"}},
        {"--sort=name without -r",
         with([](Inputs& in) {
             in.ignore_case = true;
             in.order = Order::name;
         }),
         "DCIM/100CANON",
         {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.JPG"}},
        // A list file's paths are named by their last part, -r or not,
        // and sorted by folder, then name.
        {"-r -i --sort=name on a list",
         with([](Inputs& in) {
             in.recursive = in.ignore_case = true;
             in.order = Order::name;
         }),
         "list.txt",
         {"IMG_0001.JPG", "IMG_0004.JPG", "IMG_0001.JPG"}},
    };
    host_.add_file("list.txt", "DCIM/101CANON/IMG_0001.JPG\nDCIM/100CANON/IMG_0004.JPG\nDCIM/100CANON/IMG_0001.JPG\n");
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dst = "out" + std::to_string(k++);
        run_ok(c.in, {c.src, dst});
        const auto lines = log(dst, c.src);
        EXPECT_EQ(names_of(lines), c.names);
        // Progress lines: the same columns, numbered.
        ASSERT_EQ(host_.printed().size(), c.names.size());
        for (std::size_t n = 0; n < c.names.size(); ++n) {
            EXPECT_EQ(host_.printed()[n], std::to_string(n + 1) + "/" + std::to_string(c.names.size()) + " " +
                                              test::lines_of(host_.content(dst + "/rename.txt"))[n]);
        }
        EXPECT_EQ(host_.files_in(dst).size(), c.names.size() + 1);
    }
}

TEST_F(RunWithInputs, TimesThatTieGoByName) {
    host_.add_folder("same");
    for (const auto* name : {"c.jpg", "a.jpg", "b.jpg"}) host_.add_file(std::string("same/") + name, name, 7);
    run_ok(with([](Inputs& in) { in.order = Order::time; }), {"same", "out"});
    EXPECT_EQ(names_of(log("out", "same")), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

TEST_F(RunWithInputs, AppendKeepsTheLogsLines) {
    run_ok({}, {"DCIM/101CANON", "out"});
    run_ok(with([](Inputs& in) { in.append = true; }), {"DCIM/101CANON", "out"});
    EXPECT_EQ(names_of(log("out", "DCIM/101CANON")), (std::vector<std::string>{"IMG_0002.jpg", "IMG_0002.jpg"}));
    run_ok({}, {"DCIM/101CANON", "out"});
    EXPECT_EQ(log("out", "DCIM/101CANON").size(), 1u);
}

Inputs update(bool recursive = true) {
    Inputs in;
    in.update = in.append = true;
    in.ignore_case = true;
    in.recursive = recursive;
    return in;
}

// The done-when case: -r -i -u twice copies the five images once.
TEST_F(RunWithInputs, UpdateRunTwiceCopiesEachImageOnce) {
    run_ok(update(), {"DCIM", "card"});
    const auto first = log("card", "DCIM");
    ASSERT_EQ(first.size(), 5u);
    EXPECT_TRUE(outcome_.skipped.empty());

    run_ok(update(), {"DCIM", "card"});
    EXPECT_EQ(host_.stats().copied, 0);
    EXPECT_TRUE(host_.printed().empty());
    EXPECT_EQ(log("card", "DCIM"), first);
    ASSERT_EQ(outcome_.skipped.size(), 5u);
    EXPECT_EQ(outcome_.skipped[0].name, first[0].name);
    EXPECT_EQ(outcome_.skipped[0].copy, first[0].copy);
    EXPECT_EQ(host_.files_in("card").size(), 6u);
}

// A copy that is gone, or that no longer has its source's bytes, is made
// again under a new name; what is in place is not touched.
TEST_F(RunWithInputs, UpdateCopiesAgainWhatIsMissingOrDiffers) {
    run_ok(update(), {"DCIM", "card"});
    const auto first = log("card", "DCIM");
    host_.remove_file("card/" + first[1].copy);
    host_.content_of("card/" + first[3].copy) = "damaged";
    host_.content_of("card/" + first[4].copy) += "x";  // the same start, longer

    run_ok(update(), {"DCIM", "card"});
    EXPECT_EQ(host_.stats().copied, 3);
    EXPECT_EQ(outcome_.skipped.size(), 2u);
    const auto after = mapped(host_.content("card/rename.txt"));
    ASSERT_EQ(after.size(), 8u);
    EXPECT_EQ(std::vector<Mapped>(after.begin(), after.begin() + 5), first);
    EXPECT_EQ(names_of({after.begin() + 5, after.end()}),
              (std::vector<std::string>{first[1].name, first[3].name, first[4].name}));
    for (std::size_t k = 5; k < 8; ++k) {
        EXPECT_EQ(host_.content("card/" + after[k].copy), host_.content("DCIM/" + after[k].name));
        for (const auto& m : first) EXPECT_NE(after[k].copy, m.copy);
    }
    EXPECT_EQ(host_.content("card/" + first[3].copy), "damaged");
}

// A run cut short is completed by -u: every image then has exactly one
// line and one copy.
TEST_F(RunWithInputs, UpdateResumesARunCutShort) {
    host_.interrupt_copy(3);
    ASSERT_TRUE(run(update(), {"DCIM", "card"}));
    EXPECT_EQ(log("card", "DCIM").size(), 2u);
    host_.interrupt_copy(0);

    run_ok(update(), {"DCIM", "card"});
    EXPECT_EQ(host_.stats().copied, 3);
    EXPECT_EQ(outcome_.skipped.size(), 2u);
    // Numbered among the images to copy.
    EXPECT_TRUE(host_.printed()[0].starts_with("1/3 ")) << host_.printed()[0];
    const auto names = names_of(log("card", "DCIM"));
    EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
              (std::multiset<std::string>{"101CANON/IMG_0002.jpg", "101CANON/IMG_0001.JPG", "100CANON/IMG_0004.JPG",
                                          "100CANON/IMG_0001.JPG", "100CANON/IMG_0002.JPG"}));
    EXPECT_EQ(host_.files_in("card").size(), 6u);
}

// Two cards that both hold IMG_0001.JPG, with other bytes: both kept, and
// a rerun of either copies nothing.
TEST_F(RunWithInputs, UpdateKeepsSameNamesWithOtherBytes) {
    host_.add_folder("card2");
    host_.add_file("card2/IMG_0001.JPG", "other card");
    run_ok(update(false), {"DCIM/100CANON", "photos"});
    run_ok(update(false), {"card2", "photos"});
    EXPECT_EQ(host_.stats().copied, 1);
    run_ok(update(false), {"card2", "photos"});
    EXPECT_EQ(host_.stats().copied, 0);
    run_ok(update(false), {"DCIM/100CANON", "photos"});
    EXPECT_EQ(host_.stats().copied, 0);
    const auto names = names_of(mapped(host_.content("photos/rename.txt")));
    EXPECT_EQ(std::count(names.begin(), names.end(), "IMG_0001.JPG"), 2);
    EXPECT_EQ(host_.files_in("photos").size(), 5u);
}

// The earlier log read back: names holding " -> ", names of 30 bytes and
// longer, a prefix holding " -> ", a last line cut short, and a line of no
// run at all; the same image listed twice needs two lines.
TEST_F(RunWithInputs, UpdateReadsEveryShapeOfMappingLine) {
    const std::string exactly30(26, 'x');  // + ".jpg": 30 bytes, no padding
    const std::string longer(40, 'y');
    const std::vector<std::string> names = {"a -> b.jpg", exactly30 + ".jpg", longer + ".jpg", "short.jpg", "cut.jpg"};
    host_.add_folder("odd");
    for (const auto& n : names) host_.add_file("odd/" + n, "bytes of " + n);
    for (const auto& prefix : {std::string(), std::string("p -> ")}) {
        SCOPED_TRACE(prefix);
        const std::string dst = prefix.empty() ? "o1" : "o2";
        Inputs in = update(false);
        std::vector<std::string> args = {"odd", dst};
        if (!prefix.empty()) args.push_back(prefix);
        run_ok(in, args);
        const std::string log_path = dst + "/" + prefix + "rename.txt";
        auto& text = host_.content_of(log_path);
        ASSERT_EQ(test::lines_of(text).size(), 5u);
        // The last line cut short inside its copy's name, and a stray line.
        text.resize(text.size() - 6);
        text = "not a mapping line\n" + text;

        run_ok(in, args);
        EXPECT_EQ(outcome_.skipped.size(), 4u);
        ASSERT_EQ(host_.stats().copied, 1);
        EXPECT_EQ(host_.printed().size(), 1u);
        EXPECT_NE(host_.printed()[0].find("cut.jpg"), std::string::npos) << host_.printed()[0];
    }

    // A line whose copy is not a copy's name (here a path into a subfolder)
    // is no mapping line, even where that file holds the image's bytes.
    host_.add_folder("o3");
    host_.add_folder("o3/sub");
    host_.add_file("o3/sub/abcdef12.jpg", host_.content("odd/short.jpg"));
    host_.add_file("o3/rename.txt", "short.jpg" + std::string(21, ' ') + " -> sub/abcdef12.jpg\n");
    host_.add_file("one.txt", "odd/short.jpg\n");
    run_ok(update(false), {"one.txt", "o3"});
    EXPECT_EQ(host_.stats().copied, 1);

    // Listed twice in a list file, logged once: copied once more.
    host_.add_file("twice.txt", "odd/short.jpg\nodd/short.jpg\n");
    run_ok(update(false), {"twice.txt", "o1"});
    EXPECT_EQ(host_.stats().copied, 1);
    EXPECT_EQ(outcome_.skipped.size(), 1u);
    run_ok(update(false), {"twice.txt", "o1"});
    EXPECT_EQ(host_.stats().copied, 0);
}

// The command's inputs as inputs_of gives them: hidden entries left out,
// and no trace of a run that copies nothing.
Inputs command(void (*set)(Inputs&) = [](Inputs&) {}) {
    Inputs in;
    in.skip_hidden = in.leave_no_trace = true;
    set(in);
    return in;
}

// Hidden entries of a source folder (names beginning with "."): left out
// at every level, a hidden folder not even listed, so that one that cannot
// be listed fails nothing; taken with --hidden. A list's paths are taken
// as they are.
TEST_F(RunWithInputs, HiddenEntriesOfAFolderAreLeftOutUnlessAsked) {
    host_.add_folder("DCIM/.thumbnails");
    host_.add_file("DCIM/.thumbnails/t1.jpg", "thumb 1");
    host_.add_file("DCIM/.hidden.JPG", "top");
    host_.add_file("DCIM/100CANON/._IMG_0001.JPG", "apple double");
    host_.add_file("hidden.txt", "DCIM/.thumbnails/t1.jpg\nDCIM/.hidden.JPG\n");
    const std::vector<std::string> shown = {"101CANON/IMG_0002.jpg", "101CANON/IMG_0001.JPG", "100CANON/IMG_0004.JPG",
                                            "100CANON/IMG_0001.JPG", "100CANON/IMG_0002.JPG"};
    struct Case {
        const char* what;
        Inputs in;
        std::string src;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"-r -i", command([](Inputs& in) { in.recursive = in.ignore_case = true; }), "DCIM", shown},
        {"-i, no -r",
         command([](Inputs& in) { in.ignore_case = true; }),
         "DCIM/100CANON",
         {"IMG_0004.JPG", "IMG_0001.JPG", "IMG_0002.JPG"}},
        {"-r -i --hidden",
         command([](Inputs& in) { in.recursive = in.ignore_case = true, in.skip_hidden = false; }),
         "DCIM",
         {"101CANON/IMG_0002.jpg", "101CANON/IMG_0001.JPG", "100CANON/IMG_0004.JPG", "100CANON/IMG_0001.JPG",
          "100CANON/IMG_0002.JPG", "100CANON/._IMG_0001.JPG", ".hidden.JPG", ".thumbnails/t1.jpg"}},
        {"a list", command([](Inputs& in) { in.ignore_case = true; }), "hidden.txt", {"t1.jpg", ".hidden.JPG"}},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dst = "hid" + std::to_string(k++);
        run_ok(c.in, {c.src, dst});
        auto names = names_of(log(dst, c.src));
        EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
                  std::multiset<std::string>(c.names.begin(), c.names.end()));
    }
    // Left out, the hidden folder is not even listed: one that cannot be
    // listed fails nothing.
    host_.fail_on("listdir", "DCIM/.thumbnails");
    run_ok(command([](Inputs& in) { in.recursive = in.ignore_case = true; }), {"DCIM", "hid9"});
    EXPECT_EQ(log("hid9", "DCIM").size(), shown.size());
    for (const auto& a : host_.accesses()) EXPECT_NE(a, "list DCIM/.thumbnails");
    EXPECT_TRUE(run(command([](Inputs& in) { in.recursive = true, in.skip_hidden = false; }), {"DCIM", "hid10"}));
}

// A command's run that copies nothing takes back what it made for it: the
// log it created and the folders it made, deepest first, while empty. A
// log or folder that was there stays (a log without -a emptied as the run
// ends, a failing run's kept as it was); a run that made a copy keeps all;
// the module's run leaves its folder and log.
TEST_F(RunWithInputs, ARunThatCopiesNothingLeavesNoFolderOrLogOfItsOwn) {
    host_.add_folder("empty");
    host_.add_folder("old");
    host_.add_file("old/rename.txt", "an earlier line\n");
    host_.add_file("old/keep.jpg", "mine");
    host_.add_file("missing.txt", "DCIM/101CANON/IMG_0002.jpg\nDCIM/gone.jpg\n");
    host_.add_file("first_missing.txt", "DCIM/gone.jpg\n");
    struct Case {
        const char* what;
        Inputs in;
        std::vector<std::string> args;
        bool fails;
        bool kept;  // the folders the run made and its log are left
    };
    const Inputs append = command([](Inputs& in) { in.append = true; });
    const std::vector<Case> cases = {
        {"nothing selected", command(), {"empty", "new/deep"}, false, false},
        {"missing source", command(), {"nowhere", "new/deep"}, true, false},
        {"first copy fails", command(), {"first_missing.txt", "new/deep"}, true, false},
        {"-u, nothing selected",
         command([](Inputs& in) { in.update = in.append = true; }),
         {"empty", "new/deep", "p_"},
         false,
         false},
        {"a copy made, then a failure", command(), {"missing.txt", "new/deep"}, true, true},
        {"the module's run", {}, {"empty", "new/deep"}, false, true},
    };
    int k = 0;
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        const std::string top = "n" + std::to_string(k++);
        c.args[1] = top + "/deep";
        EXPECT_EQ(run(c.in, c.args).has_value(), c.fails);
        std::vector<std::string> left;
        for (const auto& f : {top, top + "/deep"}) {
            if (host_.has_folder(f)) left.push_back(f.substr(top.size()));
        }
        const std::vector<std::string> made = {"", "/deep"};
        EXPECT_EQ(left, c.kept ? made : std::vector<std::string>());
        const std::string log = top + "/deep/" + (c.args.size() > 2 ? c.args[2] : "") + "rename.txt";
        EXPECT_EQ(host_.has_file(log), c.kept);
        if (!c.kept && !c.fails) {
            // Taken back in the order that leaves each folder empty.
            const auto& a = host_.accesses();
            ASSERT_GE(a.size(), 3u);
            EXPECT_EQ(std::vector<std::string>(a.end() - 3, a.end()),
                      (std::vector<std::string>{"remove " + log, "rmdir " + top + "/deep", "rmdir " + top}));
        }
    }

    // A destination that was there keeps its log (emptied where a run ends
    // without -a, kept as it was with -a) and its files.
    run_ok(append, {"empty", "old"});
    EXPECT_EQ(host_.content("old/rename.txt"), "an earlier line\n");
    run_ok(command(), {"empty", "old"});
    EXPECT_EQ(host_.content("old/rename.txt"), "");
    EXPECT_EQ(host_.files_in("old"), (std::vector<std::string>{"rename.txt", "keep.jpg"}));
}

// A destination with no log yet: every image is new.
TEST_F(RunWithInputs, UpdateIntoANewDestination) {
    run_ok(update(), {"DCIM", "new/deep"});
    EXPECT_EQ(log("new/deep", "DCIM").size(), 5u);
}

// --keep-going: an image whose copy fails is told and left out, with no
// copy, no line and no progress line of its own; the rest are copied, and
// a -u rerun copies only that image.
TEST_F(RunWithInputs, KeepGoingLeavesOutAFailingImageAndUpdateCopiesItLater) {
    Inputs in = update();
    in.keep_going = true;
    host_.fail_on("copy_new", "DCIM/100CANON/IMG_0002.JPG");
    ASSERT_FALSE(run(in, {"DCIM", "card"}));
    EXPECT_EQ(outcome_.failed, 1u);
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_TRUE(told_[0].starts_with("48: cannot copy 'DCIM/100CANON/IMG_0002.JPG' to 'card/")) << told_[0];
    EXPECT_TRUE(told_[0].ends_with(".JPG': Input/output error")) << told_[0];
    const auto names = names_of(log("card", "DCIM"));
    EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
              (std::multiset<std::string>{"101CANON/IMG_0002.jpg", "101CANON/IMG_0001.JPG", "100CANON/IMG_0004.JPG",
                                          "100CANON/IMG_0001.JPG"}));
    EXPECT_EQ(host_.files_in("card").size(), 5u);  // the copies and the log
    EXPECT_EQ(host_.printed().size(), 4u);
    EXPECT_EQ(host_.stats().copied, 4);

    host_.clear_faults();
    ASSERT_FALSE(run(in, {"DCIM", "card"}));
    EXPECT_EQ(host_.stats().copied, 1);
    EXPECT_EQ(outcome_.skipped.size(), 4u);
    EXPECT_EQ(outcome_.failed, 0u);
    EXPECT_EQ(log("card", "DCIM").size(), 5u);
    EXPECT_EQ(host_.files_in("card").size(), 6u);
}

// Failures that --keep-going does not go past: those every later image
// would meet (an interruption, a full or read-only destination), and
// those of the mapping log and of the progress output. The log still
// lists exactly the copies made.
TEST_F(RunWithInputs, KeepGoingStillEndsTheRunOnWhatEveryImageWouldMeet) {
    // The system's codes for a full and a read-only destination.
#if defined(_WIN32)
    static constexpr int kFull = 112, kReadOnly = 19;  // ERROR_DISK_FULL, ERROR_WRITE_PROTECT
#else
    static constexpr int kFull = ENOSPC, kReadOnly = EROFS;
#endif
    struct Case {
        const char* what;
        void (*fault)(MemoryHost&, const std::string& dst);
        int line;
    };
    const Case cases[] = {
        {"interruption", [](MemoryHost& h, const std::string&) { h.interrupt_copy(2); }, 48},
        {"full disk",
         [](MemoryHost& h, const std::string&) { h.fail_on("copy_new", "DCIM/101CANON/IMG_0001.JPG", kFull); }, 48},
        {"read-only destination",
         [](MemoryHost& h, const std::string&) { h.fail_on("copy_new", "DCIM/101CANON/IMG_0001.JPG", kReadOnly); }, 48},
        {"mapping log", [](MemoryHost& h, const std::string& dst) { h.fail_on("write", dst + "/rename.txt"); }, 50},
        {"progress output", [](MemoryHost& h, const std::string&) { h.fail_on("print_line"); }, 51},
    };
    Inputs in;
    in.keep_going = true;
    in.ignore_case = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dst = std::string("card/") + c.what;
        host_.clear_faults();
        host_.interrupt_copy(0);
        c.fault(host_, dst);
        const auto failure = run(in, {"DCIM/101CANON", dst});
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->line(), c.line);
        EXPECT_EQ(outcome_.failed, 0u);
        EXPECT_TRUE(told_.empty());
        const auto lines = log(dst, "DCIM/101CANON");
        EXPECT_EQ(host_.files_in(dst).size(), lines.size() + 1);
    }
}

}  // namespace
