// Run settings and source selection on the native host: the argument
// vector, the destination, the mapping log's name and place, directory mode
// and list-file mode with their edge cases.
#include <dirent.h>

#include <string>
#include <vector>

#include "run_fixture.hpp"

namespace {

using namespace varnolt::test;
using varnolt::native::None;

using Settings = RunTest;
using DirectoryMode = RunTest;
using ListMode = RunTest;

// Each run gets a fresh host and, with no script set, draws 70000000 first, so the copy's name is
// known in advance for each case.
TEST_F(Settings, ArgumentsGiveSourceDestinationAndPrefix) {
    make_dir(path("photos"));
    write_file(path("photos/a.jpg"), "A");
    struct Case {
        std::vector<std::string> extra;  // after source and destination
        bool prefix_is_none;
        std::string prefix;
        std::string log;
        std::string copy;
    };
    // A missing prefix is bound as None and an empty one as an empty string, yet both lead to the
    // same file names. Arguments after the prefix change nothing.
    const std::vector<Case> cases = {
        {{}, true, "", "rename.txt", "70000000.jpg"},
        {{""}, false, "", "rename.txt", "70000000.jpg"},
        {{"trip_"}, false, "trip_", "trip_rename.txt", "trip_70000000.jpg"},
        {{"trip_", "ignored", "also ignored"}, false, "trip_", "trip_rename.txt", "trip_70000000.jpg"},
    };
    int k = 0;
    for (const auto& c : cases) {
        // A new destination per case, because the listing below must hold exactly this run's copy
        // and log.
        const std::string out = path("out" + std::to_string(k++));
        SCOPED_TRACE(out);
        std::vector<std::string> args = {path("photos"), out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        run_ok(args);

        EXPECT_EQ(bytes(Name::from_dir), path("photos"));
        EXPECT_EQ(bytes(Name::to_dir), out);
        if (c.prefix_is_none) {
            EXPECT_TRUE(std::holds_alternative<None>(value(Name::prefix)));
        } else {
            EXPECT_EQ(bytes(Name::prefix), c.prefix);
        }
        EXPECT_EQ(bytes(Name::file_name), c.log);
        EXPECT_EQ(bytes(Name::to_name), c.copy);
        EXPECT_EQ(entries(out), (std::vector<std::string>{c.copy, c.log}));
        EXPECT_EQ(read_file(out + "/" + c.copy), "A");
        // The source name is padded to 30 columns before the arrow: 5 characters of "a.jpg" and 25
        // spaces.
        EXPECT_EQ(read_file(out + "/" + c.log), "a.jpg" + std::string(25, ' ') + " -> " + c.copy + "\n");
    }
}

// The prefix is put in front of the file name as plain text and the result is joined to the
// destination, so "sub/p_" reaches into a folder that is made here beforehand.
TEST_F(Settings, PrefixWithAFolderPartPutsLogAndCopiesIntoThatSubfolder) {
    make_dir(path("photos"));
    write_file(path("photos/a.jpg"), "A");
    make_dir(path("out"));
    make_dir(path("out/sub"));
    run_ok({path("photos"), path("out"), "sub/p_"});
    EXPECT_EQ(entries(path("out")), std::vector<std::string>{"sub"});
    EXPECT_EQ(entries(path("out/sub")), (std::vector<std::string>{"p_70000000.jpg", "p_rename.txt"}));
    EXPECT_EQ(bytes(Name::to_file), path("out/sub/p_70000000.jpg"));
    // The log gives the copy's name relative to the destination, folder part included.
    EXPECT_EQ(read_file(path("out/sub/p_rename.txt")),
              "a.jpg" + std::string(25, ' ') + " -> sub/p_70000000.jpg\n");
}

// None of x, y, z or out exists before the run.
TEST_F(Settings, MissingDestinationIsCreatedWithEveryParent) {
    make_dir(path("photos"));
    write_file(path("photos/a.jpg"), "A");
    run_ok({path("photos"), path("x/y/z/out")});
    EXPECT_EQ(entries(path("x/y/z/out")), (std::vector<std::string>{"70000000.jpg", "rename.txt"}));
}

TEST_F(Settings, ExistingDestinationIsUsedAsItIsAndItsLogIsEmptied) {
    make_dir(path("photos"));
    write_file(path("photos/a.jpg"), "A");
    make_dir(path("out"));
    write_file(path("out/keep.jpg"), "mine");
    write_file(path("out/rename.txt"), "an earlier run's line\n");
    run_ok({path("photos"), path("out")});
    EXPECT_EQ(read_file(path("out/keep.jpg")), "mine");
    // One line is left, the one for this run's copy; the earlier line is gone because the run does
    // not ask to append.
    EXPECT_EQ(lines_of(read_file(path("out/rename.txt"))).size(), 1u);
}

// The listing in the file system's own order, read here with readdir.
std::vector<std::string> raw_listing(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        // The job's own listing is expected without these two entries, so they are left out here
        // as well.
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    return names;
}

TEST_F(DirectoryMode, TakesEntriesEndingInJpgInListingOrderWithoutDescending) {
    const std::string photos = path("photos");
    make_dir(photos);
    // Five names end in ".jpg". The others come close but miss: a different case, another
    // extension, ".jpg" in the middle, or no dot at all.
    for (const char* n : {"zz.jpg", "a.jpg", "m.jpg", "b2.jpg", "q.jpg", "c.JPG", "d.jpeg", "notes.txt",
                          "f.jpg.txt", "jpg", ".jpg.bak"}) {
        write_file(photos + "/" + n, std::string("content of ") + n);
    }
    make_dir(photos + "/deeper");
    write_file(photos + "/deeper/inside.jpg", "not taken");

    run_ok({photos, path("out")});

    const auto listing = raw_listing(photos);
    // The expected selection is filtered from the raw listing, not written out, since the order
    // depends on the file system.
    std::vector<std::string> expected;
    for (const auto& n : listing) {
        if (n.ends_with(".jpg")) expected.push_back(photos + "/" + n);
    }
    ASSERT_EQ(expected.size(), 5u);
    // The names list is the unfiltered listing, with the "deeper" folder and the files that were
    // not selected; the filter shows up in paths.
    EXPECT_EQ(list(Name::names), listing);
    EXPECT_EQ(list(Name::paths), expected);
    EXPECT_EQ(integer(Name::num), 5);

    // One copy per selected image, in selection order, each with its content.
    const auto log = lines_of(read_file(path("out/rename.txt")));
    ASSERT_EQ(log.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        // Skips the folder and its slash to get the bare name back.
        const std::string name = expected[k].substr(photos.size() + 1);
        // UUIDs are drawn in selection order, so the third image, k = 2, becomes 70000002.jpg.
        const std::string copy = hex8(0x70000000u + static_cast<std::uint32_t>(k)) + ".jpg";
        EXPECT_EQ(log[k].substr(0, name.size()), name);
        EXPECT_EQ(read_file(path("out/" + copy)), "content of " + name);
    }
    // Five copies and the log; nothing from "deeper" was added.
    EXPECT_EQ(entries(path("out")).size(), 6u);
}

// The copies also end in ".jpg" and land in the folder being read. Taking the listing once, before
// copying, keeps them from becoming sources themselves, so two images stay two.
TEST_F(DirectoryMode, DestinationEqualToSourceTakesTheListingOnce) {
    const std::string photos = path("photos");
    make_dir(photos);
    write_file(photos + "/a.jpg", "A");
    write_file(photos + "/b.jpg", "B");
    run_ok({photos, photos});

    EXPECT_EQ(integer(Name::num), 2);
    EXPECT_EQ(entries(photos),
              (std::vector<std::string>{"70000000.jpg", "70000001.jpg", "a.jpg", "b.jpg", "rename.txt"}));
    EXPECT_EQ(read_file(photos + "/a.jpg"), "A");
    EXPECT_EQ(read_file(photos + "/b.jpg"), "B");
    EXPECT_EQ(lines_of(read_file(photos + "/rename.txt")).size(), 2u);
}

TEST_F(DirectoryMode, SourceGivenWithTrailingSeparatorJoinsWithoutDoubling) {
    make_dir(path("photos"));
    write_file(path("photos/a.jpg"), "A");
    run_ok({path("photos") + "/", path("out")});
    // The path has a single slash between folder and name, although the source already ended in
    // one.
    EXPECT_EQ(list(Name::paths), std::vector<std::string>{path("photos/a.jpg")});
}

TEST_F(Settings, NothingSelectedLeavesAnEmptyLogAndNoTransferValues) {
    make_dir(path("empty"));
    make_dir(path("no_jpg"));
    write_file(path("no_jpg/a.JPG"), "A");
    write_file(path("no_jpg/b.jpeg"), "B");
    // Three lines that each fail the test for a different reason: upper case, empty, and a space
    // after the extension.
    write_file(path("list.txt"), "a.JPG\n\nb.jpg \n");
    write_file(path("empty_list.txt"), "");
    int k = 0;
    // Two folders and two list files, so both modes are checked with an empty source and with one
    // where nothing matches.
    for (const char* source : {"empty", "no_jpg", "list.txt", "empty_list.txt"}) {
        SCOPED_TRACE(source);
        const std::string out = path("out" + std::to_string(k++));
        run_ok({path(source), out});
        EXPECT_EQ(entries(out), std::vector<std::string>{"rename.txt"});
        EXPECT_EQ(read_file(out + "/rename.txt"), "");
        EXPECT_EQ(progress(), "");
        EXPECT_TRUE(list(Name::paths).empty());
        EXPECT_EQ(integer(Name::num), 0);
        // These names get their values while a file is being transferred. With no file they stay
        // unbound, whereas paths and num are bound to an empty list and 0.
        for (Name n : {Name::i, Name::from_file, Name::basename, Name::ext, Name::to_name, Name::to_file}) {
            EXPECT_FALSE(bound(n)) << varnolt::job::text_of(n);
        }
        EXPECT_TRUE(file(Name::rename_file).closed());
    }
}

TEST_F(ListMode, LinesAreSelectedByTheirTextWithoutTheLineEnd) {
    // Relative paths in a list file are taken from the current folder.
    ScopedCwd cwd(tmp.path());
    write_file("a.jpg", "A");
    write_file("b.jpg", "B");
    // Files whose names really contain a leading space and a carriage return, so that a path taken
    // literally from the list can be copied.
    write_file(" a.jpg", "spaced");
    write_file("a.jpg\rb.jpg", "inner CR");
    struct Case {
        std::string list;
        std::vector<std::string> paths;
        std::string last_line;  // as read, with its line end
    };
    // In "a.jpg\r\r\n" just the last CR joins the line end; the path left over is "a.jpg\r", which
    // does not end in ".jpg" and is passed over. A CRLF is read as a plain "\n", as last_line
    // shows.
    const std::vector<Case> cases = {
        {"a.jpg\nb.jpg\n", {"a.jpg", "b.jpg"}, "b.jpg\n"},
        {"a.jpg\nb.jpg", {"a.jpg", "b.jpg"}, "b.jpg"},
        {"a.jpg\n\n\nb.jpg\n", {"a.jpg", "b.jpg"}, "b.jpg\n"},
        {"a.jpg \n a.jpg\n", {" a.jpg"}, " a.jpg\n"},
        {"a.jpg\nb.jpg\n\n", {"a.jpg", "b.jpg"}, "\n"},
        // A CR before the LF is part of the line end; any other CR is part
        // of the path.
        {"a.jpg\r\nb.jpg\r\n", {"a.jpg", "b.jpg"}, "b.jpg\n"},
        {"a.jpg\r\nb.jpg", {"a.jpg", "b.jpg"}, "b.jpg"},
        {"a.jpg\r\r\nb.jpg\r\n", {"b.jpg"}, "b.jpg\n"},
        {"a.jpg\rb.jpg\n", {"a.jpg\rb.jpg"}, "a.jpg\rb.jpg\n"},
        {"a.jpg\na.jpg\n", {"a.jpg", "a.jpg"}, "a.jpg\n"},
        {"a.JPG\na.jpeg\nnotes.txt\n", {}, "notes.txt\n"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        const std::string list_file = "list" + std::to_string(k) + ".txt";
        // The counter moves on here, after the list file's name was built, so list and destination
        // share a number.
        const std::string out = "out" + std::to_string(k++);
        write_file(list_file, c.list);
        run_ok({list_file, out});

        EXPECT_EQ(list(Name::paths), c.paths);
        // The variable keeps the last line read whether or not it was selected: a list that ends
        // with an empty line leaves "\n" in it.
        EXPECT_EQ(bytes(Name::line), c.last_line);
        // One copy per selected line plus the log. A path listed twice is copied twice.
        EXPECT_EQ(entries(out).size(), c.paths.size() + 1);
        EXPECT_EQ(lines_of(progress()).size(), c.paths.size());
        // No folder is listed in this mode, so names is never bound.
        EXPECT_FALSE(bound(Name::names));
    }
}

TEST_F(ListMode, LinesKeepTheirLineEndsAndTheListFileIsClosedOnceRead) {
    ScopedCwd cwd(tmp.path());
    write_file("a.jpg", "A");
    write_file("list.txt", "a.jpg\n\nx.txt\na.jpg");
    run_ok({"list.txt", "out"});
    // The lines are kept unfiltered, including the empty one and "x.txt"; the last has no line end
    // because the file has none.
    EXPECT_EQ(list(Name::lines), (std::vector<std::string>{"a.jpg\n", "\n", "x.txt\n", "a.jpg"}));
    EXPECT_EQ(file(Name::f).path(), "list.txt");
    EXPECT_TRUE(file(Name::f).closed());
    // Both copies of the same path exist under two names.
    EXPECT_EQ(entries("out"), (std::vector<std::string>{"70000000.jpg", "70000001.jpg", "rename.txt"}));
}

TEST_F(ListMode, RelativePathsAreTakenFromTheCurrentFolderNotTheListsFolder) {
    ScopedCwd cwd(tmp.path());
    make_dir("lists");
    // Two files answer to "a.jpg" with different content, so the copy's content tells which folder
    // was used.
    write_file("a.jpg", "from the current folder");
    write_file("lists/a.jpg", "beside the list");
    write_file("lists/l.txt", "a.jpg\n");
    run_ok({"lists/l.txt", "out"});
    EXPECT_EQ(read_file("out/70000000.jpg"), "from the current folder");
}

TEST_F(ListMode, ListFileThatIsThisRunsOwnLogFailsBeforeAnythingIsEmptied) {
    make_dir(path("out"));
    write_file(path("a.jpg"), "A");
    // The log of an earlier run doubles as a list with one valid, absolute path. Without the
    // refusal, opening the log for writing would destroy the list.
    write_file(path("out/rename.txt"), path("a.jpg") + "\n");
    // The same file by its own name, through a symbolic link, and by a
    // second hard link.
    ASSERT_EQ(::symlink("out/rename.txt", path("link.txt").c_str()), 0);
    // A hard link has its own path and nothing to resolve, so comparing paths could not tell that
    // it is the same file.
    ASSERT_EQ(::link(path("out/rename.txt").c_str(), path("hard.txt").c_str()), 0);
    for (const char* list_file : {"out/rename.txt", "link.txt", "hard.txt"}) {
        SCOPED_TRACE(list_file);
        const auto failure = run({path(list_file), path("out")});
        ASSERT_TRUE(failure);
        EXPECT_EQ(describe(*failure).line, 19);
        // The message quotes the list file as it was given, not the path a link leads to.
        EXPECT_EQ(describe(*failure).message, "cannot open '" + path("out/rename.txt") +
                                                  "' for writing: it is the list file '" + path(list_file) + "'");
        EXPECT_FALSE(bound(Name::rename_file));
        // Intact content shows that the refusal came before the log was emptied, and it gives the
        // next round the same starting point.
        EXPECT_EQ(read_file(path("out/rename.txt")), path("a.jpg") + "\n");
        EXPECT_EQ(entries(path("out")), std::vector<std::string>{"rename.txt"});
    }
}

}  // namespace
