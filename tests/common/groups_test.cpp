// --pairs on a host whose files live in memory: which files form one group,
// the one stem its members share, the names checked before any member is
// copied, members whose names meet, and -u joining a group's earlier stem.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "job/driver.hpp"
#include "tests/common/memory_run.hpp"
#include "tests/common/support.hpp"

namespace {

using namespace varnolt;
using job::Inputs;
using test::Mapped;

Inputs grouped(bool ignore_case, std::vector<std::string> extensions) {
    Inputs in;
    in.group = true;
    in.ignore_case = ignore_case;
    in.extensions = std::move(extensions);
    return in;
}

class Groups : public test::MemoryRun {
protected:
    Groups() {
        // A card's folder, its entries made out of name order; two names
        // with leading dots, whose stems are their own.
        host_.add_folder("card");
        for (const auto* name :
             {"IMG_0010.JPG", "IMG_0011.JPG", "IMG_0010.CR2", "img_0011.cr2", "IMG_0010.CR2.xmp", ".a.jpg", ".b.jpg"}) {
            host_.add_file(std::string("card/") + name, std::string("bytes of ") + name);
        }
    }

    // The lines of the mapping log `log_name` in `dst`.
    std::vector<Mapped> log(const std::string& dst, const std::string& log_name = "rename.txt") {
        return test::mapped(host_.content(dst + "/" + log_name));
    }
};

// Scripted stems: 70000000, 70000001, ... in the order they are drawn.
std::string stem(int n) { return test::hex8(0x70000000u + static_cast<unsigned>(n)); }

TEST_F(Groups, FilesOfOneFolderThatShareAStemShareOneStemAndComeTogether) {
    host_.add_folder("tree");
    host_.add_folder("tree/100");
    host_.add_folder("tree/101");
    for (const auto* name : {"tree/100/IMG_1.JPG", "tree/101/IMG_1.JPG", "tree/100/IMG_1.CR2"}) {
        host_.add_file(name, std::string("bytes of ") + name);
    }
    host_.add_file("list.txt", "card/IMG_0010.JPG\ntree/100/IMG_1.CR2\ncard/IMG_0010.CR2\n");
    struct Case {
        const char* what;
        Inputs in;
        std::vector<std::string> args;
        std::vector<Mapped> log;           // with the copies' names below DST
        std::vector<std::string> sources;  // each line's source
        std::size_t draws;                 // one per group
    };
    Inputs recursive = grouped(true, {".jpg", ".cr2"});
    recursive.recursive = true;
    Inputs sorted = grouped(true, {".jpg", ".cr2", ".xmp"});
    sorted.order = job::Order::name;
    const std::vector<Case> cases = {
        {"-i -e jpg,cr2,xmp, a prefix",
         grouped(true, {".jpg", ".cr2", ".xmp"}),
         {"card", "out", "trip_"},
         {{"IMG_0010.JPG", "trip_" + stem(0) + ".JPG"},
          {"IMG_0010.CR2", "trip_" + stem(0) + ".CR2"},
          {"IMG_0010.CR2.xmp", "trip_" + stem(0) + ".CR2.xmp"},
          {"IMG_0011.JPG", "trip_" + stem(1) + ".JPG"},
          {"img_0011.cr2", "trip_" + stem(1) + ".cr2"},
          {".a.jpg", "trip_" + stem(2) + ".jpg"},
          {".b.jpg", "trip_" + stem(3) + ".jpg"}},
         {},
         4},
        // Only what the selection takes is a member; without -i a stem in
        // another letter case is another group.
        {"-e JPG,cr2",
         grouped(false, {".JPG", ".cr2"}),
         {"card", "out"},
         {{"IMG_0010.JPG", stem(0) + ".JPG"}, {"IMG_0011.JPG", stem(1) + ".JPG"}, {"img_0011.cr2", stem(2) + ".cr2"}},
         {},
         3},
        {"--sort=name keeps its order within and between groups",
         sorted,
         {"card", "out"},
         {{".a.jpg", stem(0) + ".jpg"},
          {".b.jpg", stem(1) + ".jpg"},
          {"IMG_0010.CR2", stem(2) + ".CR2"},
          {"IMG_0010.CR2.xmp", stem(2) + ".CR2.xmp"},
          {"IMG_0010.JPG", stem(2) + ".JPG"},
          {"IMG_0011.JPG", stem(3) + ".JPG"},
          {"img_0011.cr2", stem(3) + ".cr2"}},
         {},
         4},
        // One stem in two folders: two groups.
        {"-r",
         recursive,
         {"tree", "out"},
         {{"100/IMG_1.JPG", stem(0) + ".JPG"},
          {"100/IMG_1.CR2", stem(0) + ".CR2"},
          {"101/IMG_1.JPG", stem(1) + ".JPG"}},
         {"tree/100/IMG_1.JPG", "tree/100/IMG_1.CR2", "tree/101/IMG_1.JPG"},
         2},
        {"a list file",
         grouped(true, {".jpg", ".cr2"}),
         {"list.txt", "out"},
         {{"IMG_0010.JPG", stem(0) + ".JPG"}, {"IMG_0010.CR2", stem(0) + ".CR2"}, {"IMG_1.CR2", stem(1) + ".CR2"}},
         {"card/IMG_0010.JPG", "card/IMG_0010.CR2", "tree/100/IMG_1.CR2"},
         2},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uuids_ = test::ScriptedUuids();
        const std::string dst = "out" + std::to_string(k++);
        auto args = c.args;
        args[1] = dst;
        run_ok(c.in, args);
        const auto lines = log(dst, (args.size() > 2 ? args[2] : "") + "rename.txt");
        EXPECT_EQ(lines, c.log);
        // One draw per group, each copy with its source's bytes.
        EXPECT_EQ(uuids_.draws(), c.draws);
        for (std::size_t n = 0; n < lines.size(); ++n) {
            const std::string source = c.sources.empty() ? c.args[0] + "/" + lines[n].name : c.sources[n];
            ASSERT_TRUE(host_.has_file(dst + "/" + lines[n].copy)) << lines[n];
            EXPECT_EQ(host_.content(dst + "/" + lines[n].copy), host_.content(source)) << lines[n];
        }
        ASSERT_EQ(host_.printed().size(), lines.size());
        EXPECT_TRUE(host_.printed().back().starts_with(std::to_string(lines.size()) + "/" +
                                                       std::to_string(lines.size()) + " " + lines.back().name));
    }
}

// A stem is kept only when every member's name with it is free: a file or
// a folder holding one member's name has the group draw again, before any
// member is copied.
TEST_F(Groups, EveryMembersNameIsCheckedFreeBeforeAnyIsCopied) {
    for (const auto* taken : {"IMG_0010.CR2.xmp", "IMG_0010.JPG"}) {
        SCOPED_TRACE(taken);
        uuids_ = test::ScriptedUuids();
        const std::string dst = std::string("out_") + taken;
        host_.add_folder(dst);
        const std::string in_the_way = dst + "/" + stem(0) + std::string(taken).substr(8);
        if (std::string(taken).ends_with(".xmp")) {
            host_.add_file(in_the_way, "another file");
        } else {
            host_.add_folder(in_the_way);
        }
        run_ok(grouped(true, {".jpg", ".cr2", ".xmp"}), {"card", dst});
        const auto lines = log(dst);
        ASSERT_EQ(lines.size(), 7u);
        for (std::size_t n = 0; n < 3; ++n) EXPECT_EQ(lines[n].copy.substr(0, 8), stem(1)) << lines[n];
        for (const auto& a : host_.accesses()) EXPECT_FALSE(a.starts_with("create " + dst + "/" + stem(0))) << a;
        if (host_.has_file(in_the_way)) {
            EXPECT_EQ(host_.content(in_the_way), "another file");
        }
    }
}

// Two members whose names with the stem would be one (a stem in two
// letter cases with -i, the same path listed twice): the later draws its
// own stem, and nothing is replaced.
TEST_F(Groups, MembersWhoseNamesMeetDrawTheirOwn) {
    host_.add_folder("cases");
    host_.add_file("cases/a.JPG", "lower");
    host_.add_file("cases/A.JPG", "upper");
    host_.add_file("twice.txt", "card/IMG_0010.JPG\ncard/IMG_0010.JPG\n");
    struct Case {
        std::string src;
        std::vector<Mapped> log;
    };
    const std::vector<Case> cases = {
        {"cases", {{"a.JPG", stem(0) + ".JPG"}, {"A.JPG", stem(1) + ".JPG"}}},
        {"twice.txt", {{"IMG_0010.JPG", stem(0) + ".JPG"}, {"IMG_0010.JPG", stem(1) + ".JPG"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        uuids_ = test::ScriptedUuids();
        const std::string dst = "out_" + c.src;
        run_ok(grouped(true, {}), {c.src, dst});
        EXPECT_EQ(log(dst), c.log);
        EXPECT_EQ(host_.files_in(dst).size(), 3u);
    }
    EXPECT_EQ(host_.content("out_cases/" + stem(0) + ".JPG"), "lower");
    EXPECT_EQ(host_.content("out_cases/" + stem(1) + ".JPG"), "upper");
}

// With -u, files added to a group take the stem of its copies there
// already, when their names with it are free; otherwise they share a new
// one.
TEST_F(Groups, UpdateJoinsTheGroupsEarlierStemWhenItsNamesAreFree) {
    Inputs in = grouped(true, {".jpg"});
    in.update = in.append = true;
    run_ok(in, {"card", "out", "trip_"});
    ASSERT_EQ(log("out", "trip_rename.txt"), (std::vector<Mapped>{{"IMG_0010.JPG", "trip_" + stem(0) + ".JPG"},
                                                                  {"IMG_0011.JPG", "trip_" + stem(1) + ".JPG"},
                                                                  {".a.jpg", "trip_" + stem(2) + ".jpg"},
                                                                  {".b.jpg", "trip_" + stem(3) + ".jpg"}}));

    // The raw files and a sidecar taken too; a file in the way of one of
    // IMG_0011's new names.
    host_.add_file("card/IMG_0011.xmp", "sidecar");
    host_.add_file("out/trip_" + stem(1) + ".xmp", "in the way");
    in.extensions = {".jpg", ".cr2", ".xmp"};
    run_ok(in, {"card", "out", "trip_"});
    EXPECT_EQ(outcome_.skipped.size(), 4u);
    const auto lines = log("out", "trip_rename.txt");
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(std::vector<Mapped>(lines.begin() + 4, lines.end()),
              (std::vector<Mapped>{{"IMG_0010.CR2", "trip_" + stem(0) + ".CR2"},
                                   {"IMG_0010.CR2.xmp", "trip_" + stem(0) + ".CR2.xmp"},
                                   {"img_0011.cr2", "trip_" + stem(4) + ".cr2"},
                                   {"IMG_0011.xmp", "trip_" + stem(4) + ".xmp"}}));
    EXPECT_EQ(uuids_.draws(), 5u);
    EXPECT_EQ(host_.content("out/trip_" + stem(1) + ".xmp"), "in the way");
    EXPECT_EQ(host_.content("out/trip_" + stem(4) + ".xmp"), "sidecar");
    EXPECT_EQ(host_.content("out/trip_" + stem(0) + ".CR2"), "bytes of IMG_0010.CR2");
}

// A run cut short inside a group: -u completes the group under the stem
// its first member's copy has, and a later rerun copies nothing again.
TEST_F(Groups, UpdateCompletesAGroupCutShort) {
    Inputs in = grouped(true, {".jpg", ".cr2", ".xmp"});
    in.update = in.append = true;
    host_.interrupt_copy(2);
    ASSERT_TRUE(run(in, {"card", "out"}));
    ASSERT_EQ(log("out"), (std::vector<Mapped>{{"IMG_0010.JPG", stem(0) + ".JPG"}}));
    host_.interrupt_copy(0);

    run_ok(in, {"card", "out"});
    EXPECT_EQ(outcome_.skipped.size(), 1u);
    const auto lines = log("out");
    ASSERT_EQ(lines.size(), 7u);
    // IMG_0011's group comes first now, where its first member is.
    EXPECT_EQ(std::vector<Mapped>(lines.begin() + 1, lines.begin() + 5),
              (std::vector<Mapped>{{"IMG_0011.JPG", stem(1) + ".JPG"},
                                   {"img_0011.cr2", stem(1) + ".cr2"},
                                   {"IMG_0010.CR2", stem(0) + ".CR2"},
                                   {"IMG_0010.CR2.xmp", stem(0) + ".CR2.xmp"}}));
    EXPECT_EQ(host_.files_in("out").size(), 8u);

    // Once complete, a rerun finds every member there, the sidecar named
    // with its whole rest (.CR2.xmp) too.
    run_ok(in, {"card", "out"});
    EXPECT_EQ(outcome_.already_there, 7u);
    EXPECT_EQ(log("out").size(), 7u);
    EXPECT_EQ(host_.files_in("out").size(), 8u);
}

// --keep-going inside a group: the member that fails is left out, the
// others keep the group's stem, and -u later copies the one left out
// under that stem.
TEST_F(Groups, KeepGoingLeavesOutAFailingMemberAndUpdateJoinsItToItsGroup) {
    Inputs in = grouped(true, {".jpg", ".cr2"});
    in.update = in.append = true;
    in.keep_going = true;
    host_.fail_on("copy_new", "card/IMG_0010.CR2");
    run_ok(in, {"card", "out"});
    EXPECT_EQ(outcome_.failed, 1u);
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_TRUE(told_[0].starts_with("48: cannot copy 'card/IMG_0010.CR2' to 'out/" + stem(0) + ".CR2'")) << told_[0];
    const auto first = log("out");
    EXPECT_EQ(first.size(), 5u);
    EXPECT_EQ(std::count(first.begin(), first.end(), Mapped{"img_0011.cr2", stem(1) + ".cr2"}), 1);

    host_.clear_faults();
    run_ok(in, {"card", "out"});
    EXPECT_EQ(outcome_.failed, 0u);
    EXPECT_EQ(outcome_.already_there, 5u);
    const auto lines = log("out");
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), (Mapped{"IMG_0010.CR2", stem(0) + ".CR2"}));
    EXPECT_EQ(host_.content("out/" + stem(0) + ".CR2"), "bytes of IMG_0010.CR2");
}

}  // namespace
