// The run's own rules, checked once on the host whose files live in memory,
// so that they hold alike for every host: the reported line of each failing
// step with what the run did and left bound until then, the run namespace
// after a run, selection from a folder or a list, the short names, and the
// order of a transfer's copy, mapping line and progress line. What each
// system adds (its errors, permissions, links, signals, line ends) is
// tested on its own host.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
static_assert(job::ListHost<MemoryHost>);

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
    const std::vector<std::string>& list(Name n) const { return *std::get<common::List>(value(n)); }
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
    const auto listed = names({"from_dir", "to_dir", "prefix", "file_name", "rename_file", "paths", "f", "lines",
                               "line"});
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
        {"destination below a file", none, {"photos", "list.txt/out"}, {}, 13,
         "cannot create folder 'list.txt/out': Not a directory", {}, settings},
        {"empty destination", none, {"photos", ""}, {}, 13, "cannot create folder '': No such file or directory", {},
         settings},
        {"destination is a file", none, {"photos", "list.txt"}, {}, 19,
         "cannot open 'list.txt/rename.txt' for writing: Not a directory", {},
         names({"from_dir", "to_dir", "prefix", "file_name"})},
        {"prefix names a missing subfolder", none, {"photos", "out", "sub/p_"}, {}, 19,
         "cannot open 'out/sub/p_rename.txt' for writing: No such file or directory", {"mkdir out"},
         names({"from_dir", "to_dir", "prefix", "file_name"})},
        {"-u: the log cannot be read back",
         [this] {
             host().add_folder("out");
             host().add_file("out/rename.txt", "");
             host().fail_on("open", "out/rename.txt");
         },
         {"photos", "out"}, update, 19, "cannot open 'out/rename.txt': Input/output error", {},
         names({"from_dir", "to_dir", "prefix", "file_name"})},
        {"missing source", none, {"missing", "out"}, {}, 31, "cannot list folder 'missing': No such file or directory",
         {"mkdir out", "create out/rename.txt", "close out/rename.txt"}, log_open},
        {"list file cannot be opened", [this] { host().fail_on("open", "list.txt"); }, {"list.txt", "out"}, {},
         24, "cannot open 'list.txt': Input/output error",
         {"mkdir out", "create out/rename.txt", "close out/rename.txt"}, log_open},
        {"list file cannot be read", [this] { host().fail_on("readlines", "list.txt"); }, {"list.txt", "out"},
         {}, 25, "cannot read 'list.txt': Input/output error",
         {"mkdir out", "create out/rename.txt", "read list.txt", "close out/rename.txt"},
         names({"from_dir", "to_dir", "prefix", "file_name", "rename_file", "paths", "f"})},
        {"-0: the list cannot be read", [this] { host().fail_on("read_entries", "list.txt"); },
         {"list.txt", "out"}, nul, 25, "cannot read 'list.txt': Input/output error",
         {"mkdir out", "create out/rename.txt", "read list.txt", "close out/rename.txt"},
         names({"from_dir", "to_dir", "prefix", "file_name", "rename_file", "paths", "f"})},
        {"--sort=time: a listed image has no time",
         [this] { host().add_file("list.txt", "photos/a.jpg\nphotos/gone.jpg\n"); }, {"list.txt", "out"},
         by_time, 37, "cannot read the time of 'photos/gone.jpg': No such file or directory",
         {"mkdir out", "create out/rename.txt", "read list.txt", "close list.txt", "close out/rename.txt"}, listed},
        {"listed image missing",
         [this] { host().add_file("list.txt", "photos/a.jpg\nphotos/gone.jpg\nphotos/b.jpg\n"); },
         {"list.txt", "out"}, {}, 48, "cannot copy 'photos/gone.jpg' to 'out/" + copy_name(1) +
                                          "': No such file or directory",
         {"mkdir out", "create out/rename.txt", "read list.txt", "close list.txt", a_copied[0], a_copied[1],
          "write out/rename.txt", "show 1/3 " + line("a.jpg", copy_name(0)), "close out/rename.txt"},
         names({"from_dir", "to_dir", "prefix", "file_name", "rename_file", "paths", "f", "lines", "line", "name",
                "num", "i", "from_file", "basename", "ext", "to_name", "to_file"})},
        {"selected entry is a folder", [this] { host().add_folder("photos/album.jpg"); }, {"photos", "out"}, {},
         48, "cannot copy 'photos/album.jpg' to 'out/" + copy_name(2) + "': Is a directory",
         {"mkdir out", "create out/rename.txt", "list photos", a_copied[0], a_copied[1], "write out/rename.txt",
          "show 1/3 " + line("a.jpg", copy_name(0)), "read photos/b.jpg", "create out/" + copy_name(1),
          "write out/rename.txt", "show 2/3 " + line("b.jpg", copy_name(1)), "close out/rename.txt"},
         in_transfer},
        {"copy fails once made", [this] { host().fail_on("copy_new", "photos/a.jpg"); }, {"photos", "out"}, {},
         48, "cannot copy 'photos/a.jpg' to 'out/" + copy_name(0) + "': Input/output error",
         {"mkdir out", "create out/rename.txt", "list photos", a_copied[0], a_copied[1], "remove out/" + copy_name(0),
          "close out/rename.txt"},
         in_transfer},
        {"every short name taken",
         [this] {
             host().add_folder("out");
             host().add_file("out/00000007.jpg", "taken");
             script.assign(job::kNameAttempts, 7);
         },
         {"photos", "out"}, {}, 48, "cannot copy 'photos/a.jpg' to 'out/00000007.jpg': File exists",
         {"create out/rename.txt", "list photos", "close out/rename.txt"}, in_transfer},
        {"no UUID", [this] { host().fail_on("uuid_text"); }, {"photos", "out"}, {}, 42,
         "cannot draw a UUID: Input/output error", {"mkdir out", "create out/rename.txt", "list photos",
                                                    "close out/rename.txt"},
         names({"from_dir", "to_dir", "prefix", "file_name", "rename_file", "paths", "names", "name", "num", "i",
                "from_file", "basename", "ext"})},
        {"mapping line cannot be written", [this] { host().fail_on("write", "out/rename.txt"); },
         {"photos", "out"}, {}, 50, "cannot write to 'out/rename.txt': Input/output error",
         {"mkdir out", "create out/rename.txt", "list photos", a_copied[0], a_copied[1], "close out/rename.txt"},
         in_transfer},
        {"progress line cannot be shown", [this] { host().fail_on("print_line"); }, {"photos", "out"}, {}, 51,
         "cannot write to standard output: Input/output error",
         {"mkdir out", "create out/rename.txt", "list photos", a_copied[0], a_copied[1], "write out/rename.txt",
          "close out/rename.txt"},
         in_transfer},
        {"log cannot be closed", [this] { host().fail_on("close", "out/rename.txt"); }, {"photos", "out"}, {},
         53, "cannot close 'out/rename.txt': Input/output error",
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

}  // namespace
