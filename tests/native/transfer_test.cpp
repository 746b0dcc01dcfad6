// Image transfer on the native host: the short name's form, the mapping and
// progress lines, the rule that a copy never replaces an existing file, and
// what a copy takes from its source.
#include <sys/stat.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run_fixture.hpp"

namespace {

using namespace varnolt::test;
using varnolt::job::kNameAttempts;

using ShortName = RunTest;
using Lines = RunTest;
using NoOverwrite = RunTest;
using Copy = RunTest;

// Counts bytes, not characters; names of 30 bytes or more come back unchanged.
std::string padded(const std::string& name) {
    return name.size() < 30 ? name + std::string(30 - name.size(), ' ') : name;
}

TEST_F(ShortName, IsPrefixThenTimeLowInLowercaseHexThenTheExtension) {
    struct Case {
        std::string source;  // entry name in the source folder
        std::vector<std::string> prefix;
        // Always written as eight digits, so 0xa must appear as 0000000a.
        std::uint32_t time_low;
        std::string basename, ext, to_name;
    };
    const std::vector<Case> cases = {
        {"a.jpg", {}, 0x0000000a, "a", ".jpg", "0000000a.jpg"},
        {"a.jpg", {"trip_"}, 0xDEADBEEF, "a", ".jpg", "trip_deadbeef.jpg"},
        {"a.jpg", {""}, 0x00ff00ff, "a", ".jpg", "00ff00ff.jpg"},
        {"a.b.c.jpg", {}, 0x12345678, "a.b.c", ".jpg", "12345678.jpg"},
        // Leading dots of a name are no extension: the stem stands alone.
        {".jpg", {}, 0x12345678, ".jpg", "", "12345678"},
        {"..jpg", {"p-"}, 0x9abcdef0, "..jpg", "", "p-9abcdef0"},
        {"x..jpg", {}, 0xffffffff, "x.", ".jpg", "ffffffff.jpg"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string src = path("src" + std::to_string(k));
        // The increment sits on the second use, so each case gets a matching new pair: src0 with
        // out0, then src1 with out1.
        const std::string out = path("out" + std::to_string(k++));
        make_dir(src);
        write_file(src + "/" + c.source, "image");
        // One image needs one draw, so a single scripted value decides the whole name.
        script = {c.time_low};
        std::vector<std::string> args = {src, out};
        // An empty list passes no third argument, while {""} passes an empty one; both must give a
        // name without prefix.
        args.insert(args.end(), c.prefix.begin(), c.prefix.end());
        run_ok(args);
        EXPECT_EQ(bytes(Name::name), c.source);
        EXPECT_EQ(bytes(Name::basename), c.basename);
        EXPECT_EQ(bytes(Name::ext), c.ext);
        EXPECT_EQ(bytes(Name::to_name), c.to_name);
        EXPECT_EQ(read_file(out + "/" + c.to_name), "image");
    }
}

TEST_F(Lines, MappingAndProgressLinesPadTheNameToThirtyBytes) {
    ScopedCwd cwd(tmp.path());
    make_dir("d");
    // The lengths sit on both sides of the limit. The last name has 11 bytes, two of them forming
    // one character, so it needs 19 spaces.
    const std::vector<std::string> names = {
        "IMG_0001.jpg",
        std::string(25, 'n') + ".jpg",   // 29 bytes
        std::string(26, 'x') + ".jpg",   // exactly 30
        std::string(27, 'y') + ".jpg",   // 31: written whole
        std::string(60, 'z') + ".jpg",
        "caf\xc3\xa9 \xff.jpg",  // padded by bytes, not characters
    };
    std::string list;
    for (const auto& n : names) {
        // Each file contains its own name, so a copy stored under the wrong short name shows up
        // when it is read back.
        write_file("d/" + n, n);
        list += "d/" + n + "\n";
    }
    write_file("list.txt", list);
    // Only the first draw is scripted; as the expectations below show, the other five count up
    // from 0x70000000.
    script = {0x5f0c7a1e};
    run_ok({"list.txt", "out", "t_"});
    ASSERT_EQ(integer(Name::num), 6);

    const auto log = read_file("out/t_rename.txt");
    const auto out = progress();
    // The name has 12 bytes, so 18 spaces bring it to 30. The progress line's counter stands
    // before the padded field and is not part of it.
    EXPECT_EQ(lines_of(log)[0], "IMG_0001.jpg" + std::string(18, ' ') + " -> t_5f0c7a1e.jpg");
    EXPECT_EQ(lines_of(out)[0], "1/6 IMG_0001.jpg" + std::string(18, ' ') + " -> t_5f0c7a1e.jpg");
    // 26 letters and the extension make exactly 30 bytes, so just the separator follows.
    EXPECT_EQ(lines_of(log)[2], names[2] + " -> t_70000001.jpg");
    EXPECT_EQ(lines_of(log)[3], names[3] + " -> t_70000002.jpg");

    // The whole text is compared as well, which also catches extra lines, wrong order or a missing
    // final newline.
    std::string expected_log, expected_out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // Image 0 has the scripted value, so image k uses fallback number k - 1: k = 2 gives
        // t_70000001.jpg.
        const std::string to = k == 0 ? "t_5f0c7a1e.jpg" : "t_" + hex8(0x70000000u + static_cast<std::uint32_t>(k - 1)) + ".jpg";
        expected_log += padded(names[k]) + " -> " + to + "\n";
        expected_out += std::to_string(k + 1) + "/6 " + padded(names[k]) + " -> " + to + "\n";
        EXPECT_EQ(read_file("out/" + to), names[k]);
    }
    EXPECT_EQ(log, expected_log);
    EXPECT_EQ(out, expected_out);
}

TEST_F(Lines, SameNameFromTwoFoldersGivesTwoLinesWithTheSameLeftSide) {
    ScopedCwd cwd(tmp.path());
    make_dir("x");
    make_dir("y");
    write_file("x/IMG.jpg", "from x");
    write_file("y/IMG.jpg", "from y");
    write_file("list.txt", "x/IMG.jpg\ny/IMG.jpg\n");
    run_ok({"list.txt", "out"});
    // The left sides are equal, so only the order of list.txt tells the lines apart: the copy from
    // x comes first.
    EXPECT_EQ(read_file("out/rename.txt"), padded("IMG.jpg") + " -> 70000000.jpg\n" + padded("IMG.jpg") +
                                               " -> 70000001.jpg\n");
    EXPECT_EQ(read_file("out/70000000.jpg"), "from x");
    EXPECT_EQ(read_file("out/70000001.jpg"), "from y");
}

TEST_F(NoOverwrite, TakenShortNameDrawsANewOneAndLeavesTheFileAsItWas) {
    for (const std::string prefix : {"", "trip_"}) {
        SCOPED_TRACE(prefix);
        TempDir dir;
        make_dir(dir / "src");
        write_file(dir / "src/a.jpg", "new image");
        make_dir(dir / "out");
        // Content and mode both differ from the source's, so replacing the file or just changing
        // its mode would be noticed.
        write_file(dir / ("out/" + prefix + "0000abcd.jpg"), "someone's own file", 0600);
        // The first value gives 0000abcd, which is taken; the second gives the free name 0000beef.
        script = {0xabcd, 0xbeef};
        std::vector<std::string> args = {dir / "src", dir / "out"};
        // Without a prefix the argument is left out rather than passed empty.
        if (!prefix.empty()) args.push_back(prefix);
        run_ok(args);

        EXPECT_EQ(uuids().draws(), 2u);
        EXPECT_EQ(read_file(dir / ("out/" + prefix + "0000abcd.jpg")), "someone's own file");
        EXPECT_EQ(mode_of(dir / ("out/" + prefix + "0000abcd.jpg")), 0600u);
        EXPECT_EQ(read_file(dir / ("out/" + prefix + "0000beef.jpg")), "new image");
        EXPECT_EQ(bytes(Name::to_name), prefix + "0000beef.jpg");
        EXPECT_EQ(bytes(Name::to_file), dir / ("out/" + prefix + "0000beef.jpg"));
        const std::string line = padded("a.jpg") + " -> " + prefix + "0000beef.jpg";
        // The log shows only the name that was used, with no trace of the rejected draw.
        EXPECT_EQ(read_file(dir / ("out/" + prefix + "rename.txt")), line + "\n");
        EXPECT_EQ(progress(), "1/1 " + line + "\n");
    }
}

TEST_F(NoOverwrite, EqualDrawsWithinOneRunKeepBothCopies) {
    ScopedCwd cwd(tmp.path());
    write_file("a.jpg", "A");
    write_file("b.jpg", "B");
    write_file("list.txt", "a.jpg\nb.jpg\n");
    // a.jpg takes 1. b.jpg draws 1 as well, meets the copy just made, and draws again to get 2.
    script = {1, 1, 2};
    run_ok({"list.txt", "out"});
    EXPECT_EQ(read_file("out/00000001.jpg"), "A");
    EXPECT_EQ(read_file("out/00000002.jpg"), "B");
    EXPECT_EQ(read_file("out/rename.txt"),
              padded("a.jpg") + " -> 00000001.jpg\n" + padded("b.jpg") + " -> 00000002.jpg\n");
}

TEST_F(NoOverwrite, SourceImagesInTheDestinationAreNeverReplaced) {
    // Destination is the source folder and a source image has a short
    // name's form: the first draw hits it.
    const std::string photos = path("photos");
    make_dir(photos);
    write_file(photos + "/0000abcd.jpg", "source one");
    write_file(photos + "/a.jpg", "source two");
    // Three draws for two images: the first hits the existing 0000abcd.jpg, and the other two name
    // the copies.
    script = {0xabcd, 0x1111, 0x2222};
    run_ok({photos, photos});

    // Exactly two copies, so neither the new files nor the log were picked up as further sources.
    EXPECT_EQ(entries(photos), (std::vector<std::string>{"00001111.jpg", "00002222.jpg", "0000abcd.jpg",
                                                         "a.jpg", "rename.txt"}));
    EXPECT_EQ(read_file(photos + "/0000abcd.jpg"), "source one");
    EXPECT_EQ(read_file(photos + "/a.jpg"), "source two");
    // Each copy holds the content of the name the log gives it.
    for (const auto& line : lines_of(read_file(photos + "/rename.txt"))) {
        // The first space ends the source name and the last one precedes the short name. This
        // works because none of these names contains a space.
        const auto from = line.substr(0, line.find(' '));
        const auto to = line.substr(line.rfind(' ') + 1);
        EXPECT_EQ(read_file(photos + "/" + to), read_file(photos + "/" + from)) << line;
    }
}

TEST_F(NoOverwrite, LastAttemptMayStillSucceed) {
    make_dir(path("src"));
    write_file(path("src/a.jpg"), "A");
    make_dir(path("out"));
    write_file(path("out/00000007.jpg"), "taken");
    // All draws but the last give the taken 00000007; the script then runs out and the final
    // attempt gets 70000000.
    script = std::vector<std::uint32_t>(kNameAttempts - 1, 7);
    run_ok({path("src"), path("out")});
    EXPECT_EQ(uuids().draws(), static_cast<std::size_t>(kNameAttempts));
    EXPECT_EQ(read_file(path("out/70000000.jpg")), "A");
    EXPECT_EQ(read_file(path("out/00000007.jpg")), "taken");
}

TEST_F(NoOverwrite, EveryAttemptTakenFailsAtTheCopyWithoutReplacing) {
    make_dir(path("src"));
    write_file(path("src/a.jpg"), "A");
    make_dir(path("out"));
    write_file(path("out/00000007.jpg"), "taken");
    // One more 7 than in the test above, so no attempt is left for a free name.
    script = std::vector<std::uint32_t>(kNameAttempts, 7);
    const auto failure = run({path("src"), path("out")});
    // Stops here if the run succeeded, because the next step dereferences the failure.
    ASSERT_TRUE(failure);
    const auto f = describe(*failure);
    EXPECT_EQ(f.line, 48);
    EXPECT_EQ(f.error_number, EEXIST);
    EXPECT_EQ(f.message, "cannot copy '" + path("src/a.jpg") + "' to '" + path("out/00000007.jpg") +
                             "': File exists");
    EXPECT_EQ(uuids().draws(), static_cast<std::size_t>(kNameAttempts));
    EXPECT_EQ(read_file(path("out/00000007.jpg")), "taken");
    // The log already exists when the copy fails, but its line is written only after a successful
    // copy, so it is empty.
    EXPECT_EQ(entries(path("out")), (std::vector<std::string>{"00000007.jpg", "rename.txt"}));
    EXPECT_EQ(read_file(path("out/rename.txt")), "");
    EXPECT_EQ(progress(), "");
}

// Sets the process's file-creation mask for a scope.
class ScopedUmask {
public:
    // umask sets the new mask and returns the old one, so a single call does both. The mask
    // belongs to the whole process, so everything run within the scope is affected.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST_F(Copy, TakesContentAndPermissionBitsWhateverTheMask) {
    std::string binary;
    // 7 is odd, so the low byte runs through all 256 values before repeating, 16 times in 4096
    // bytes. Zero bytes and line-end bytes are thus included.
    for (int k = 0; k < 4096; ++k) binary += static_cast<char>((k * 7) & 0xff);
    std::string big;
    // Numbered blocks make lost or swapped parts visible in a file of a little over 3 MiB. The
    // explicit length 3 keeps the zero byte, which a plain literal would drop.
    for (int k = 0; big.size() < 3 * 1024 * 1024 + 17; ++k) big += "block " + std::to_string(k) + std::string("\r\n\0", 3);
    struct Case {
        std::string name;
        std::string content;
        mode_t mode;
    };
    // Modes such as 0666 and 0777 reveal a mask that got through: under 022, 0666 would shrink to
    // 0644. b.jpg covers the empty file.
    const std::vector<Case> cases = {
        {"a.jpg", binary, 0644}, {"b.jpg", "", 0600},   {"c.jpg", big, 0640},      {"d.jpg", "x", 0755},
        {"e.jpg", "y", 0444},    {"f.jpg", "z", 0666},  {"g.jpg", "\r\n", 0777},   {"h.jpg", "w", 0604},
    };
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        make_dir(dir / "src");
        for (const auto& c : cases) write_file(dir / ("src/" + c.name), c.content, c.mode);
        // Declared after the folder, so the old mask is back before the folder is removed.
        ScopedUmask scoped(mask);
        run_ok({dir / "src", dir / "out"});
        for (const auto& line : lines_of(read_file(dir / "out/rename.txt"))) {
            const auto from = line.substr(0, line.find(' '));
            const auto to = line.substr(line.rfind(' ') + 1);
            for (const auto& c : cases) {
                // The log line is matched to its case by name, so the check does not depend on the
                // order of copying.
                if (c.name != from) continue;
                EXPECT_EQ(read_file(dir / ("out/" + to)), c.content) << from;
                EXPECT_EQ(mode_of(dir / ("out/" + to)), c.mode) << from;
                // The source must keep its own mode too.
                EXPECT_EQ(mode_of(dir / ("src/" + from)), c.mode) << from;
            }
        }
        // The loop above looks only at lines the log has, so the run's image count is checked
        // against the eight cases separately.
        EXPECT_EQ(integer(Name::num), static_cast<varnolt::native::Int>(cases.size()));
    }
}

}  // namespace
