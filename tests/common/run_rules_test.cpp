// The run's own rules, checked once on the host whose files live in memory,
// so that they hold alike for every host: the reported line of each failing
// step with what the run did and left bound until then, the run namespace
// after a run, selection from a folder or a list, the short names, and the
// order of a transfer's copy, mapping line and progress line. What each
// system adds (its errors, permissions, links, signals, line ends) is
// tested on its own host.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "job/driver.hpp"
#include "tests/common/memory_host.hpp"
#include "tests/common/support.hpp"

namespace {

using namespace varnolt;
using common::HostError;
using job::Inputs;
using job::Name;
using test::MemoryHost;

static_assert(job::CommandHost<MemoryHost>);
static_assert(job::CommandHost<MemoryHost>);

std::string padded(const std::string& name) {
    return name.size() < job::kNameColumn ? name + std::string(job::kNameColumn - name.size(), ' ') : name;
}
std::string line(const std::string& name, const std::string& copy) { return padded(name) + " -> " + copy; }
std::string copy_name(std::uint32_t k) { return test::hex8(0x70000000u + k) + ".jpg"; }

struct Failed {
    int line = 0;
    HostError::Kind kind = HostError::Kind::system;
    std::string message;
};

class RunRules : public ::testing::Test {
protected:
    RunRules() { fresh(); }

    // A new host whose files are a folder of two images and a note, and a
    // list file naming the images.
    void fresh() {
        host_ = std::make_unique<MemoryHost>(std::vector<std::string>{"varnolt"}, uuids_);
        host_->add_folder("photos");
        host_->add_file("photos/a.jpg", "A");
        host_->add_file("photos/notes.txt", "N");
        host_->add_file("photos/b.jpg", "B");
        host_->add_file("list.txt", "photos/a.jpg\nphotos/b.jpg\n");
        script.clear();
    }
    MemoryHost& host() { return *host_; }

    // Runs with {"varnolt", args...}, with `in` where given; the failure,
    // if any.
    std::optional<Failed> run(std::vector<std::string> args, const std::optional<Inputs>& in = std::nullopt) {
        args.insert(args.begin(), "varnolt");
        uuids_ = test::ScriptedUuids(script);
        host_->start(args);
        try {
            if (in) {
                job::Outcome outcome;
                job::run(*host_, *in, outcome);
            } else {
                job::run(*host_);
            }
        } catch (const job::RunFailure& failure) {
            Failed f;
            f.line = failure.line();
            try {
                failure.rethrow_error();
            } catch (const HostError& e) {
                f.kind = e.kind();
                f.message = e.what();
            } catch (const std::exception& e) {
                f.message = std::string("not a host error: ") + e.what();
            }
            return f;
        }
        return std::nullopt;
    }
    void run_ok(std::vector<std::string> args, const std::optional<Inputs>& in = std::nullopt) {
        if (const auto f = run(std::move(args), in)) FAIL() << "run failed at line " << f->line << ": " << f->message;
    }

    // The names bound, in the namespace's order.
    std::vector<std::string> bound() const {
        std::vector<std::string> out;
        for (std::size_t k = 0; k < job::kNameCount; ++k) {
            if (host_->names().has(static_cast<Name>(k))) out.emplace_back(job::kNameTexts[k]);
        }
        return out;
    }
    bool has(Name n) const { return host_->names().has(n); }
    const MemoryHost::Value& value(Name n) const { return host_->names().at(n); }
    const std::string& bytes(Name n) const { return std::get<common::Bytes>(value(n)); }
    common::Int integer(Name n) const { return std::get<common::Int>(value(n)); }
    std::vector<std::string> list(Name n) const { return std::get<common::List>(value(n))->to_vector(); }
    const test::MemoryFile& file(Name n) const { return *std::get<MemoryHost::FileRef>(value(n)); }

    std::vector<std::uint32_t> script;  // time_low values of the next run's UUIDs
    test::ScriptedUuids uuids_;
    std::unique_ptr<MemoryHost> host_;
};

std::vector<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// Each step that can fail, failing: the reported line and the host's
// error, what the run did to the files until then (the mapping log closed
// at once), and the names it left bound.
TEST_F(RunRules, EachFailingStepReportsItsLineWithWhatWasDoneAndBoundUntilThen) {
    const auto settings = names({"from_dir", "to_dir", "prefix"});
    const auto log_open = names({"from_dir", "to_dir", "prefix", "file_name", "rename_file", "paths"});
    const auto listed = names(
        {"from_dir", "to_dir", "prefix", "file_name", "rename_file", "paths", "f", "lines", "line"});
    const auto in_transfer = names({"from_dir", "to_dir", "prefix", "file_name", "rename_file", "paths", "names",
                                    "name", "num", "i", "from_file", "basename", "ext", "to_name", "to_file"});
    Inputs update;
    update.update = update.append = true;
    Inputs by_time;
    by_time.order = job::Order::time;
    Inputs nul;
    nul.list.null_terminated = true;
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::vector<std::string> args;
        std::optional<Inputs> in;
        int line;
        std::string message;
        std::vector<std::string> accesses;
        std::vector<std::string> bound;
    };
    const auto none = [] {};
    const std::string a_copied[] = {"read photos/a.jpg", "create out/" + copy_name(0)};
    const std::vector<Case> cases = {
        {"no arguments", none, {}, {}, 5, "argument 1 is missing", {}, {}},
        {"source only", none, {"photos"}, {}, 6, "argument 2 is missing", {}, names({"from_dir"})},
        {"destination below a file",
         none,
         {"photos", "list.txt/out"},
         {},
         13,
         "cannot create folder 'list.txt/out': Not a directory",
         {},
         settings},
        {"empty destination",
         none,
         {"photos", ""},
         {},
         13,
         "cannot create folder '': No such file or directory",
         {},
         settings},
        {"destination is a file",
         none,
         {"photos", "list.txt"},
         {},
         19,
         "cannot open 'list.txt/rename.txt' for writing: Not a directory",
         {},
         names({"from_dir", "to_dir", "prefix", "file_name"})},
        {"prefix names a missing subfolder",
         none,
         {"photos", "out", "sub/p_"},
         {},
         19,
         "cannot open 'out/sub/p_rename.txt' for writing: No such file or directory",
         {"mkdir out"},
         names({"from_dir", "to_dir", "prefix", "file_name"})},
        // Read back once this run holds the log, through a second opening.
        {"-u: the log cannot be read back",
         [this] {
             host().add_folder("out");
             host().add_file("out/rename.txt", "");
             host().fail_on("read_entries", "out/rename.txt");
         },
         {"photos", "out"},
         update,
         19,
         "cannot read 'out/rename.txt': Input/output error",
         {"append out/rename.txt", "read out/rename.txt", "close out/rename.txt"},
         names({"from_dir", "to_dir", "prefix", "file_name", "rename_file"})},
        {"missing source",
         none,
         {"missing", "out"},
         {},
         31,
         "cannot list folder 'missing': No such file or directory",
         {"mkdir out", "create out/rename.txt", "close out/rename.txt"},
         log_open},
        {"list file cannot be opened",
         [this] { host().fail_on("open", "list.txt"); },
         {"list.txt", "out"},
         {},
         24,
         "cannot open 'list.txt': Input/output error",
         {"mkdir out", "create out/rename.txt", "close out/rename.txt"},
         log_open},
        {"list file cannot be read",
         [this] { host().fail_on("readlines", "list.txt"); },
         {"list.txt", "out"},
         {},
         25,
         "cannot read 'list.txt': Input/output error",
         {"mkdir out", "create out/rename.txt", "read list.txt", "close out/rename.txt"},
         names({"from_dir", "to_dir", "prefix", "file_name", "rename_file", "paths", "f"})},
        {"-0: the list cannot be read",
         [this] { host().fail_on("read_entries", "list.txt"); },
         {"list.txt", "out"},
         nul,
         25,
         "cannot read 'list.txt': Input/output error",
         {"mkdir out", "create out/rename.txt", "read list.txt", "close out/rename.txt"},
         names({"from_dir", "to_dir", "prefix", "file_name", "rename_file", "paths", "f"})},
        {"--sort=time: a listed image has no time",
         [this] { host().add_file("list.txt", "photos/a.jpg\nphotos/gone.jpg\n"); },
         {"list.txt", "out"},
         by_time,
         37,
         "cannot read the time of 'photos/gone.jpg': No such file or directory",
         {"mkdir out", "create out/rename.txt", "read list.txt", "close list.txt", "close out/rename.txt"},
         listed},
        {"listed image missing",
         [this] { host().add_file("list.txt", "photos/a.jpg\nphotos/gone.jpg\nphotos/b.jpg\n"); },
         {"list.txt", "out"},
         {},
         48,
         "cannot copy 'photos/gone.jpg' to 'out/" + copy_name(1) + "': No such file or directory",
         {"mkdir out", "create out/rename.txt", "read list.txt", "close list.txt", a_copied[0], a_copied[1],
          "write out/rename.txt", "show 1/3 " + line("a.jpg", copy_name(0)), "close out/rename.txt"},
         names({"from_dir", "to_dir", "prefix", "file_name", "rename_file", "paths", "f", "lines", "line", "name",
                "num", "i", "from_file", "basename", "ext", "to_name", "to_file"})},
        {"selected entry is a folder",
         [this] { host().add_folder("photos/album.jpg"); },
         {"photos", "out"},
         {},
         48,
         "cannot copy 'photos/album.jpg' to 'out/" + copy_name(2) + "': Is a directory",
         {"mkdir out", "create out/rename.txt", "list photos", a_copied[0], a_copied[1], "write out/rename.txt",
          "show 1/3 " + line("a.jpg", copy_name(0)), "read photos/b.jpg", "create out/" + copy_name(1),
          "write out/rename.txt", "show 2/3 " + line("b.jpg", copy_name(1)), "close out/rename.txt"},
         in_transfer},
        {"copy fails once made",
         [this] { host().fail_on("copy_new", "photos/a.jpg"); },
         {"photos", "out"},
         {},
         48,
         "cannot copy 'photos/a.jpg' to 'out/" + copy_name(0) + "': Input/output error",
         {"mkdir out", "create out/rename.txt", "list photos", a_copied[0], a_copied[1], "remove out/" + copy_name(0),
          "close out/rename.txt"},
         in_transfer},
        {"every short name taken",
         [this] {
             host().add_folder("out");
             host().add_file("out/00000007.jpg", "taken");
             script.assign(job::kNameAttempts, 7);
         },
         {"photos", "out"},
         {},
         48,
         "cannot copy 'photos/a.jpg' to 'out/00000007.jpg': File exists",
         {"create out/rename.txt", "list photos", "close out/rename.txt"},
         in_transfer},
        {"no UUID",
         [this] { host().fail_on("uuid_text"); },
         {"photos", "out"},
         {},
         42,
         "cannot draw a UUID: Input/output error",
         {"mkdir out", "create out/rename.txt", "list photos", "close out/rename.txt"},
         names({"from_dir", "to_dir", "prefix", "file_name", "rename_file", "paths", "names", "name", "num", "i",
                "from_file", "basename", "ext"})},
        // The log lists exactly the copies made: the copy is removed again.
        {"mapping line cannot be written",
         [this] { host().fail_on("write", "out/rename.txt"); },
         {"photos", "out"},
         {},
         50,
         "cannot write to 'out/rename.txt': Input/output error",
         {"mkdir out", "create out/rename.txt", "list photos", a_copied[0], a_copied[1], "remove out/" + copy_name(0),
          "close out/rename.txt"},
         in_transfer},
        {"progress line cannot be shown",
         [this] { host().fail_on("print_line"); },
         {"photos", "out"},
         {},
         51,
         "cannot write to standard output: Input/output error",
         {"mkdir out", "create out/rename.txt", "list photos", a_copied[0], a_copied[1], "write out/rename.txt",
          "close out/rename.txt"},
         in_transfer},
        {"log cannot be closed",
         [this] { host().fail_on("close", "out/rename.txt"); },
         {"photos", "out"},
         {},
         53,
         "cannot close 'out/rename.txt': Input/output error",
         {"mkdir out", "create out/rename.txt", "list photos", a_copied[0], a_copied[1], "write out/rename.txt",
          "show 1/2 " + line("a.jpg", copy_name(0)), "read photos/b.jpg", "create out/" + copy_name(1),
          "write out/rename.txt", "show 2/2 " + line("b.jpg", copy_name(1)), "close out/rename.txt"},
         in_transfer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        c.setup();
        const auto failure = run(c.args, c.in);
        ASSERT_TRUE(failure) << "the run did not fail";
        EXPECT_EQ(failure->line, c.line) << failure->message;
        EXPECT_EQ(failure->kind, c.line <= 6 ? HostError::Kind::missing_argument : HostError::Kind::system);
        EXPECT_EQ(failure->message, c.message);
        EXPECT_EQ(host().accesses(), c.accesses);
        EXPECT_EQ(bound(), c.bound);
    }
}

// A folder run, whole: every step's value stays bound; each image is
// read, copied, logged, then shown, one after the other.
TEST_F(RunRules, AFolderRunLeavesEveryStepsValueAndTransfersEachImageInTurn) {
    script = {0x0badcafe};
    run_ok({"photos", "out", "p_"});
    EXPECT_EQ(bytes(Name::from_dir), "photos");
    EXPECT_EQ(bytes(Name::to_dir), "out");
    EXPECT_EQ(bytes(Name::prefix), "p_");
    EXPECT_EQ(bytes(Name::file_name), "p_rename.txt");
    EXPECT_EQ(file(Name::rename_file).path(), "out/p_rename.txt");
    EXPECT_TRUE(file(Name::rename_file).closed());
    EXPECT_EQ(list(Name::names), names({"a.jpg", "notes.txt", "b.jpg"}));
    EXPECT_EQ(list(Name::paths), names({"photos/a.jpg", "photos/b.jpg"}));
    EXPECT_EQ(integer(Name::num), 2);
    EXPECT_EQ(integer(Name::i), 1);
    EXPECT_EQ(bytes(Name::from_file), "photos/b.jpg");
    EXPECT_EQ(bytes(Name::name), "b.jpg");
    EXPECT_EQ(bytes(Name::basename), "b");
    EXPECT_EQ(bytes(Name::ext), ".jpg");
    EXPECT_EQ(bytes(Name::to_name), "p_" + copy_name(0));
    EXPECT_EQ(bytes(Name::to_file), "out/p_" + copy_name(0));
    for (Name n : {Name::f, Name::lines, Name::line, Name::labels, Name::logged}) {
        EXPECT_FALSE(has(n)) << job::text_of(n);
    }
    const std::string first = "p_0badcafe.jpg", second = "p_" + copy_name(0);
    const std::vector<std::string> accesses = {"mkdir out",
                                               "create out/p_rename.txt",
                                               "list photos",
                                               "read photos/a.jpg",
                                               "create out/" + first,
                                               "write out/p_rename.txt",
                                               "show 1/2 " + line("a.jpg", first),
                                               "read photos/b.jpg",
                                               "create out/" + second,
                                               "write out/p_rename.txt",
                                               "show 2/2 " + line("b.jpg", second),
                                               "close out/p_rename.txt"};
    EXPECT_EQ(host().accesses(), accesses);
    EXPECT_EQ(host().content("out/p_rename.txt"), line("a.jpg", first) + "\n" + line("b.jpg", second) + "\n");
    EXPECT_EQ(host().content("out/" + first), "A");
    EXPECT_EQ(host().content("out/" + second), "B");
    EXPECT_EQ(host().files_in("out"), names({"p_rename.txt", "p_0badcafe.jpg", "p_70000000.jpg"}));
}

// A list run: the list file is read and closed before the first copy, and
// its values stay bound.
TEST_F(RunRules, AListRunLeavesTheListsValuesAndClosesItBeforeTheFirstCopy) {
    host().add_file("list.txt", "photos/a.jpg\nphotos/b.jpg\nnotes.txt\n");
    run_ok({"list.txt", "out"});
    EXPECT_TRUE(host().is_none(value(Name::prefix)));
    EXPECT_EQ(file(Name::f).path(), "list.txt");
    EXPECT_TRUE(file(Name::f).closed());
    EXPECT_EQ(list(Name::lines), names({"photos/a.jpg\n", "photos/b.jpg\n", "notes.txt\n"}));
    EXPECT_EQ(bytes(Name::line), "notes.txt\n");
    EXPECT_EQ(list(Name::paths), names({"photos/a.jpg", "photos/b.jpg"}));
    EXPECT_EQ(integer(Name::num), 2);
    EXPECT_EQ(integer(Name::i), 1);
    EXPECT_EQ(bytes(Name::name), "b.jpg");
    EXPECT_EQ(bytes(Name::to_file), "out/" + copy_name(1));
    EXPECT_FALSE(has(Name::names));
    const auto& log = host().accesses();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5),
              names({"mkdir out", "create out/rename.txt", "read list.txt", "close list.txt", "read photos/a.jpg"}));
}

// A folder's entries in its listing's order, those ending in ".jpg"
// exactly; a subfolder is not entered, though its name may be selected.
TEST_F(RunRules, AFolderGivesItsJpgNamesInListingOrderWithoutDescending) {
    host().add_folder("mixed");
    for (const char* n :
         {"zz.jpg", "a.jpg", "m.jpg", "c.JPG", "d.jpeg", "notes.txt", "f.jpg.txt", "jpg", ".jpg.bak", "q.jpg"}) {
        host().add_file(std::string("mixed/") + n, std::string("content of ") + n);
    }
    host().add_folder("mixed/deeper");
    host().add_file("mixed/deeper/inside.jpg", "not taken");
    run_ok({"mixed", "out"});
    EXPECT_EQ(list(Name::names).size(), 11u);
    EXPECT_EQ(list(Name::paths), names({"mixed/zz.jpg", "mixed/a.jpg", "mixed/m.jpg", "mixed/q.jpg"}));
    const auto log = test::lines_of(host().content("out/rename.txt"));
    ASSERT_EQ(log.size(), 4u);
    const std::vector<std::string> taken = {"zz.jpg", "a.jpg", "m.jpg", "q.jpg"};
    for (std::uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(log[k], line(taken[k], copy_name(k)));
        EXPECT_EQ(host().content("out/" + copy_name(k)), "content of " + taken[k]);
    }
    EXPECT_EQ(host().files_in("out").size(), 5u);
}

// The source folder as the destination: the listing is taken once, before
// the first copy, and no source is replaced, even one whose name a draw
// gives.
TEST_F(RunRules, ASourceFolderAsTheDestinationIsListedOnceAndKeepsItsImages) {
    host().add_file("photos/0000abcd.jpg", "C");
    script = {0xabcd, 0x1111, 0x2222, 0x3333};
    run_ok({"photos", "photos"});
    EXPECT_EQ(integer(Name::num), 3);
    EXPECT_EQ(host().files_in("photos"), names({"a.jpg", "notes.txt", "b.jpg", "0000abcd.jpg", "rename.txt",
                                                "00001111.jpg", "00002222.jpg", "00003333.jpg"}));
    EXPECT_EQ(host().content("photos/0000abcd.jpg"), "C");
    EXPECT_EQ(host().content("photos/rename.txt"), line("a.jpg", "00001111.jpg") + "\n" +
                                                       line("b.jpg", "00002222.jpg") + "\n" +
                                                       line("0000abcd.jpg", "00003333.jpg") + "\n");
    EXPECT_EQ(host().content("photos/00003333.jpg"), "C");
}

TEST_F(RunRules, ASourceWithATrailingSeparatorJoinsWithoutDoubling) {
    run_ok({"photos/", "out"});
    EXPECT_EQ(list(Name::paths), names({"photos/a.jpg", "photos/b.jpg"}));
}

// A list file's lines are taken by their text without the final "\n":
// nothing else is trimmed, blank lines and other endings are skipped, and
// a path listed twice is copied twice.
TEST_F(RunRules, AListsLinesAreSelectedByTheirTextWithoutTheLineEnd) {
    struct Case {
        std::string list;
        std::vector<std::string> paths;
        std::string last_line;  // as read, with its line end
    };
    const std::vector<Case> cases = {
        {"a.jpg\nb.jpg\n", {"a.jpg", "b.jpg"}, "b.jpg\n"},     {"a.jpg\nb.jpg", {"a.jpg", "b.jpg"}, "b.jpg"},
        {"a.jpg\n\n\nb.jpg\n", {"a.jpg", "b.jpg"}, "b.jpg\n"}, {"a.jpg \n a.jpg\n", {" a.jpg"}, " a.jpg\n"},
        {"a.jpg\nb.jpg\n\n", {"a.jpg", "b.jpg"}, "\n"},        {"a.jpg\rb.jpg\n", {"a.jpg\rb.jpg"}, "a.jpg\rb.jpg\n"},
        {"a.jpg\na.jpg\n", {"a.jpg", "a.jpg"}, "a.jpg\n"},     {"a.JPG\na.jpeg\nnotes.txt\n", {}, "notes.txt\n"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        for (const auto& p : c.paths) host().add_file(p, "image " + p);
        host().add_file("l.txt", c.list);
        const std::string out = "out" + std::to_string(k++);
        run_ok({"l.txt", out});
        EXPECT_EQ(list(Name::paths), c.paths);
        EXPECT_EQ(bytes(Name::line), c.last_line);
        EXPECT_EQ(host().files_in(out).size(), c.paths.size() + 1);
        EXPECT_EQ(host().printed().size(), c.paths.size());
        EXPECT_FALSE(has(Name::names));
    }
}

// A list read from the standard input, or of NUL-terminated entries: those
// keep every other byte, line ends too.
TEST_F(RunRules, AListFromTheStandardInputOrOfNulTerminatedEntries) {
    host().add_file("a\n.jpg", "line end in the name");
    struct Case {
        const char* what;
        bool standard_input, nul;
        std::string list;
        std::vector<std::string> paths;
        std::string first_access;
    };
    const std::vector<Case> cases = {
        {"standard input", true, false, "photos/a.jpg\nphotos/b.jpg\n", {"photos/a.jpg", "photos/b.jpg"}, "read -"},
        {"-0",
         false,
         true,
         std::string("photos/a.jpg\0a\n.jpg\0photos/b.jpg\n\0", 35),
         {"photos/a.jpg", "a\n.jpg"},
         "read l.txt"},
        {"-0, last entry without its NUL",
         true,
         true,
         std::string("photos/a.jpg\0photos/b.jpg", 25),
         {"photos/a.jpg", "photos/b.jpg"},
         "read -"},
        {"-0, nothing", false, true, "", {}, "read l.txt"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Inputs in;
        in.list.standard_input = c.standard_input;
        in.list.null_terminated = c.nul;
        if (c.standard_input) {
            host().set_standard_input(c.list);
        } else {
            host().add_file("l.txt", c.list);
        }
        const std::string out = "out" + std::to_string(k++);
        // With the standard input, SRC names no file: whatever it is.
        run_ok({c.standard_input ? "photos" : "l.txt", out}, in);
        EXPECT_EQ(list(Name::paths), c.paths);
        EXPECT_EQ(host().accesses().at(2), c.first_access);
        EXPECT_EQ(host().files_in(out).size(), c.paths.size() + 1);
    }
}

// Nothing selected: an empty log, no progress, no value of a transfer.
TEST_F(RunRules, NothingSelectedLeavesAnEmptyLogAndNoTransferValues) {
    host().add_folder("empty");
    host().add_folder("no_jpg");
    host().add_file("no_jpg/a.JPG", "A");
    host().add_file("no_jpg/b.jpeg", "B");
    host().add_file("l.txt", "a.JPG\n\nb.jpg \n");
    host().add_file("empty.txt", "");
    int k = 0;
    for (const char* source : {"empty", "no_jpg", "l.txt", "empty.txt"}) {
        SCOPED_TRACE(source);
        const std::string out = "out" + std::to_string(k++);
        run_ok({source, out});
        EXPECT_EQ(host().files_in(out), names({"rename.txt"}));
        EXPECT_EQ(host().content(out + "/rename.txt"), "");
        EXPECT_TRUE(host().printed().empty());
        EXPECT_TRUE(list(Name::paths).empty());
        EXPECT_EQ(integer(Name::num), 0);
        for (Name n : {Name::i, Name::from_file, Name::basename, Name::ext, Name::to_name, Name::to_file}) {
            EXPECT_FALSE(has(n)) << job::text_of(n);
        }
        EXPECT_TRUE(file(Name::rename_file).closed());
    }
}

// Arguments 1 to 3; any after them are not looked at. An empty prefix is a
// prefix; none is none.
TEST_F(RunRules, ArgumentsGiveSourceDestinationAndPrefix) {
    struct Case {
        std::vector<std::string> extra;  // after source and destination
        bool prefix_is_none;
        std::string log, copy;
    };
    const std::vector<Case> cases = {
        {{}, true, "rename.txt", copy_name(0)},
        {{""}, false, "rename.txt", copy_name(0)},
        {{"trip_"}, false, "trip_rename.txt", "trip_" + copy_name(0)},
        {{"trip_", "ignored", "also ignored"}, false, "trip_rename.txt", "trip_" + copy_name(0)},
    };
    int k = 0;
    host().add_file("list.txt", "photos/a.jpg\n");
    for (const auto& c : cases) {
        const std::string out = "out" + std::to_string(k++);
        SCOPED_TRACE(out);
        std::vector<std::string> args = {"list.txt", out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        run_ok(args);
        EXPECT_EQ(host().is_none(value(Name::prefix)), c.prefix_is_none);
        if (!c.prefix_is_none) {
            EXPECT_EQ(bytes(Name::prefix), c.extra[0]);
        }
        EXPECT_EQ(bytes(Name::file_name), c.log);
        EXPECT_EQ(bytes(Name::to_name), c.copy);
        EXPECT_EQ(host().files_in(out), names({c.log.c_str(), c.copy.c_str()}));
        EXPECT_EQ(host().content(out + "/" + c.copy), "A");
        EXPECT_EQ(host().content(out + "/" + c.log), line("a.jpg", c.copy) + "\n");
    }
}

// A prefix with a folder part puts the log and the copies into that
// subfolder, and the log names each copy with it.
TEST_F(RunRules, APrefixWithAFolderPartPutsLogAndCopiesIntoThatSubfolder) {
    host().add_folder("out");
    host().add_folder("out/sub");
    host().add_file("list.txt", "photos/a.jpg\n");
    run_ok({"list.txt", "out", "sub/p_"});
    EXPECT_TRUE(host().files_in("out").empty());
    EXPECT_EQ(host().files_in("out/sub"), names({"p_rename.txt", "p_70000000.jpg"}));
    EXPECT_EQ(bytes(Name::to_file), "out/sub/p_70000000.jpg");
    EXPECT_EQ(host().content("out/sub/p_rename.txt"), line("a.jpg", "sub/p_70000000.jpg") + "\n");
}

// The destination: made with every missing parent when nothing is there;
// used as it is otherwise, its log emptied and its other files kept.
TEST_F(RunRules, TheDestinationIsMadeWhenMissingAndItsLogEmptiedWhenThere) {
    host().add_folder("x");
    run_ok({"list.txt", "x/y/z"});
    EXPECT_EQ(std::vector<std::string>(host().accesses().begin(), host().accesses().begin() + 3),
              names({"mkdir x/y", "mkdir x/y/z", "create x/y/z/rename.txt"}));

    host().add_folder("out");
    host().add_file("out/keep.jpg", "mine");
    host().add_file("out/rename.txt", "an earlier run's line\n");
    run_ok({"list.txt", "out"});
    EXPECT_EQ(host().accesses().at(0), "empty out/rename.txt");
    EXPECT_EQ(host().content("out/keep.jpg"), "mine");
    EXPECT_EQ(test::lines_of(host().content("out/rename.txt")),
              names({line("a.jpg", copy_name(0)).c_str(), line("b.jpg", copy_name(1)).c_str()}));
}

// The short name: the prefix, the UUID's first 8 hexadecimal digits, the
// name's extension as splitext gives it (leading dots are no extension).
TEST_F(RunRules, AShortNameIsThePrefixTheUuidsFirstDigitsAndTheExtension) {
    struct Case {
        std::string source;
        std::vector<std::string> prefix;
        std::uint32_t time_low;
        std::string basename, ext, to_name;
    };
    const std::vector<Case> cases = {
        {"a.jpg", {}, 0x0000000a, "a", ".jpg", "0000000a.jpg"},
        {"a.jpg", {"trip_"}, 0xDEADBEEF, "a", ".jpg", "trip_deadbeef.jpg"},
        {"a.jpg", {""}, 0x00ff00ff, "a", ".jpg", "00ff00ff.jpg"},
        {"a.b.c.jpg", {}, 0x12345678, "a.b.c", ".jpg", "12345678.jpg"},
        {".jpg", {}, 0x12345678, ".jpg", "", "12345678"},
        {"..jpg", {"p-"}, 0x9abcdef0, "..jpg", "", "p-9abcdef0"},
        {"x..jpg", {}, 0xffffffff, "x.", ".jpg", "ffffffff.jpg"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string src = "src" + std::to_string(k), out = "out" + std::to_string(k++);
        host().add_folder(src);
        host().add_file(src + "/" + c.source, "image");
        script = {c.time_low};
        std::vector<std::string> args = {src, out};
        args.insert(args.end(), c.prefix.begin(), c.prefix.end());
        run_ok(args);
        EXPECT_EQ(bytes(Name::name), c.source);
        EXPECT_EQ(bytes(Name::basename), c.basename);
        EXPECT_EQ(bytes(Name::ext), c.ext);
        EXPECT_EQ(bytes(Name::to_name), c.to_name);
        EXPECT_EQ(host().content(out + "/" + c.to_name), "image");
    }
}

// A taken short name is drawn again, up to the last attempt, and what
// holds it is left as it was; two equal draws in one run keep both copies.
TEST_F(RunRules, ATakenShortNameIsDrawnAgainAndLeftAsItWas) {
    struct Case {
        const char* what;
        std::vector<std::string> prefix;
        std::vector<std::uint32_t> script;
        std::string source;
        std::vector<std::string> copies;
        std::size_t draws;
    };
    const std::vector<Case> cases = {
        {"taken", {}, {0xabcd, 0xbeef}, "photos", {"0000beef.jpg", "70000000.jpg"}, 3},
        {"taken, with a prefix", {"trip_"}, {0xabcd, 0xbeef}, "photos", {"trip_0000beef.jpg", "trip_70000000.jpg"}, 3},
        {"equal draws in one run", {}, {1, 1, 2}, "photos", {"00000001.jpg", "00000002.jpg"}, 3},
        {"the last attempt",
         {},
         std::vector<std::uint32_t>(job::kNameAttempts - 1, 0xabcd),
         "list.txt",
         {"70000000.jpg"},
         job::kNameAttempts},
    };
    host().add_file("list.txt", "photos/a.jpg\n");
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = "out" + std::to_string(k++);
        const std::string p = c.prefix.empty() ? "" : c.prefix[0];
        host().add_folder(out);
        host().add_file(out + "/" + p + "0000abcd.jpg", "someone's own file");
        std::vector<std::string> args = {c.source, out};
        args.insert(args.end(), c.prefix.begin(), c.prefix.end());
        script = c.script;
        run_ok(args);
        EXPECT_EQ(uuids_.draws(), c.draws);
        EXPECT_EQ(host().content(out + "/" + p + "0000abcd.jpg"), "someone's own file");
        std::string log;
        const std::vector<std::string> sources = {"a.jpg", "b.jpg"};
        for (std::size_t n = 0; n < c.copies.size(); ++n) {
            EXPECT_EQ(host().content(out + "/" + c.copies[n]), n == 0 ? "A" : "B");
            log += line(sources[n], c.copies[n]) + "\n";
        }
        EXPECT_EQ(host().content(out + "/" + p + "rename.txt"), log);
        EXPECT_EQ(host().files_in(out).size(), c.copies.size() + 2);
    }
}

// Both lines pad the name to 30 bytes and give a longer name whole; the
// progress line numbers the image among them all. The same name from two
// folders gives two lines with the same left side.
TEST_F(RunRules, MappingAndProgressLinesPadTheNameToThirtyBytes) {
    const std::vector<std::string> names_of = {
        "IMG_0001.jpg",
        std::string(25, 'n') + ".jpg",  // 29 bytes
        std::string(26, 'x') + ".jpg",  // exactly 30
        std::string(27, 'y') + ".jpg",  // 31: written whole
        std::string(60, 'z') + ".jpg",
        "caf\xc3\xa9 \xff.jpg",  // padded by bytes, not characters
        "IMG_0001.jpg",          // from another folder
    };
    host().add_folder("d");
    host().add_folder("e");
    std::string listed;
    for (std::size_t k = 0; k < names_of.size(); ++k) {
        const std::string path = (k + 1 < names_of.size() ? "d/" : "e/") + names_of[k];
        host().add_file(path, "image " + path);
        listed += path + "\n";
    }
    host().add_file("l.txt", listed);
    script = {0x5f0c7a1e};
    run_ok({"l.txt", "out", "t_"});
    const auto log = test::lines_of(host().content("out/t_rename.txt"));
    ASSERT_EQ(log.size(), names_of.size());
    ASSERT_EQ(host().printed().size(), names_of.size());
    EXPECT_EQ(log[0], "IMG_0001.jpg" + std::string(18, ' ') + " -> t_5f0c7a1e.jpg");
    EXPECT_EQ(log[2], names_of[2] + " -> t_70000001.jpg");
    EXPECT_EQ(log[3], names_of[3] + " -> t_70000002.jpg");
    EXPECT_EQ(log[5], "caf\xc3\xa9 \xff.jpg" + std::string(19, ' ') + " -> t_70000004.jpg");
    EXPECT_EQ(log[6], "IMG_0001.jpg" + std::string(18, ' ') + " -> t_70000005.jpg");
    for (std::size_t k = 0; k < names_of.size(); ++k) {
        EXPECT_EQ(host().printed()[k], std::to_string(k + 1) + "/7 " + log[k]);
    }
    EXPECT_EQ(host().content("out/t_70000005.jpg"), "image e/IMG_0001.jpg");
}

}  // namespace
