// The destination and source selection on the native host: parents made,
// the folder's own listing order, a list file's line ends, relative paths
// and the list file that is the log. (The run's rules of arguments,
// selection and names are tested on the in-memory host.)
#include <dirent.h>

#include <string>
#include <vector>

#include "run_fixture.hpp"

namespace {

using namespace varnolt::test;

using Settings = RunTest;
using DirectoryMode = RunTest;
using ListMode = RunTest;

// None of x, y, z or out exists before the run.
TEST_F(Settings, MissingDestinationIsCreatedWithEveryParent) {
    make_dir(path("photos"));
    write_file(path("photos/a.jpg"), "A");
    run_ok({path("photos"), path("x/y/z/out")});
    EXPECT_EQ(entries(path("x/y/z/out")), (std::vector<std::string>{"70000000.jpg", "rename.txt"}));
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
    for (const char* n : {"zz.jpg", "a.jpg", "m.jpg", "b2.jpg", "q.jpg", "c.JPG", "d.jpeg", "notes.txt", "f.jpg.txt",
                          "jpg", ".jpg.bak"}) {
        write_file(photos + "/" + n, std::string("content of ") + n);
    }
    make_dir(photos + "/deeper");
    write_file(photos + "/deeper/inside.jpg", "not taken");

    run_ok({photos, path("out")});

    const auto listing = raw_listing(photos);
    std::vector<std::string> expected;
    for (const auto& n : listing) {
        if (n.ends_with(".jpg")) expected.push_back(photos + "/" + n);
    }
    ASSERT_EQ(expected.size(), 5u);
    EXPECT_EQ(list(Name::names), listing);
    EXPECT_EQ(list(Name::paths), expected);
    EXPECT_EQ(integer(Name::num), 5);

    // One copy per selected image, in selection order, each with its content.
    const auto log = lines_of(read_file(path("out/rename.txt")));
    ASSERT_EQ(log.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        const std::string name = expected[k].substr(photos.size() + 1);
        const std::string copy = hex8(0x70000000u + static_cast<std::uint32_t>(k)) + ".jpg";
        EXPECT_EQ(log[k].substr(0, name.size()), name);
        EXPECT_EQ(read_file(path("out/" + copy)), "content of " + name);
    }
    EXPECT_EQ(entries(path("out")).size(), 6u);
}

// The host reads a list file's lines as the interpreter's text mode does:
// a CR before the LF is part of the line end; any other CR is part of the
// path.
TEST_F(ListMode, LinesAreSelectedByTheirTextWithoutTheLineEnd) {
    ScopedCwd cwd(tmp.path());
    write_file("a.jpg", "A");
    write_file("b.jpg", "B");
    write_file("a.jpg\rb.jpg", "inner CR");
    struct Case {
        std::string list;
        std::vector<std::string> paths;
        std::string last_line;  // as read, with its line end
    };
    const std::vector<Case> cases = {
        {"a.jpg\r\nb.jpg\r\n", {"a.jpg", "b.jpg"}, "b.jpg\n"},
        {"a.jpg\r\nb.jpg", {"a.jpg", "b.jpg"}, "b.jpg"},
        {"a.jpg\r\r\nb.jpg\r\n", {"b.jpg"}, "b.jpg\n"},
        {"a.jpg\rb.jpg\n", {"a.jpg\rb.jpg"}, "a.jpg\rb.jpg\n"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        const std::string list_file = "list" + std::to_string(k) + ".txt";
        const std::string out = "out" + std::to_string(k++);
        write_file(list_file, c.list);
        run_ok({list_file, out});

        EXPECT_EQ(list(Name::paths), c.paths);
        EXPECT_EQ(bytes(Name::line), c.last_line);
        EXPECT_EQ(entries(out).size(), c.paths.size() + 1);
        EXPECT_EQ(lines_of(progress()).size(), c.paths.size());
    }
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
