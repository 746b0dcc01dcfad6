// Runs of the job on the Windows host in a temporary folder, with scripted
// short names and the progress lines captured in a file: selection, text
// mode (CRLF) lines, exclusive copies, the read-only attribute, names
// outside any ANSI code page, interrupts and failing steps with their lines,
// and folders and logs that several threads make or append to at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/windows/error.hpp"
#include "host/windows/file.hpp"
#include "host/windows/interrupt.hpp"
#include "host/windows/text.hpp"
#include "host/windows/windows_host.hpp"
#include "job/driver.hpp"
#include "support.hpp"

namespace {

using namespace varnolt;
using namespace varnolt::test;
using job::Name;
using windows::HostError;

struct Failed {
    int line = 0;
    HostError::Kind kind = HostError::Kind::system;
    int code = 0;
    std::string message;
};

// Scripted UUIDs that raise the Ctrl-C flag when the `at`-th one (from 1)
// is drawn, as if the user pressed Ctrl-C just then; 0: never.
class InterruptingUuids final : public common::UuidSource {
public:
    InterruptingUuids(std::vector<std::uint32_t> script, std::size_t at) : inner_(std::move(script)), at_(at) {}
    common::Uuid next() override {
        if (++draws_ == at_) windows::request_interrupt(CTRL_C_EVENT);
        return inner_.next();
    }

private:
    ScriptedUuids inner_;
    std::size_t at_;
    std::size_t draws_ = 0;
};

class WindowsRun : public ::testing::Test {
protected:
    ~WindowsRun() override { windows::clear_interrupt(); }

    std::optional<Failed> run(std::vector<std::string> args) {
        args.insert(args.begin(), "varnolt");
        host_.reset();
        writer_.reset();
        out_file_ = std::make_unique<windows::Handle>(
            CreateFileW(windows::widen(captured_.path() + "\\progress").c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        uuids_ = std::make_unique<InterruptingUuids>(script, interrupt_at_draw);
        writer_ = std::make_unique<windows::Writer>(out_file_->get(), "standard output", false);
        host_ = std::make_unique<windows::WindowsHost>(args, *uuids_, *writer_, settings);
        try {
            // The run as the module makes it, or with -a's input.
            job::Inputs in;
            in.append = host_append;
            job::Outcome outcome;
            if (host_append) {
                job::run(*host_, in, outcome);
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
                f.code = e.error_number();
                f.message = e.what();
            } catch (const std::exception& e) {
                f.message = std::string("not a host error: ") + e.what();
            }
            return f;
        }
        return std::nullopt;
    }

    void run_ok(std::vector<std::string> args) {
        const auto failure = run(std::move(args));
        if (failure) FAIL() << "run failed at line " << failure->line << ": " << failure->message;
    }

    std::string progress() {
        writer_->flush();
        return read_file(captured_.path() + "\\progress");
    }
    const std::string& bytes(Name n) const { return std::get<common::Bytes>(host_->names().at(n)); }
    const windows::Namespace& host_names() const { return host_->names(); }
    std::string path(std::string_view name) const { return tmp / name; }

    // `names` as small images in folder `dir`, each holding its own name.
    void make_images(const std::string& dir, const std::vector<std::string>& names) {
        make_dir(path(dir));
        for (const auto& n : names) write_file(path(dir + "\\" + n), "image " + n);
    }

    TempDir tmp;
    std::vector<std::uint32_t> script;
    // The UUID draw at which Ctrl-C comes; 0: none.
    std::size_t interrupt_at_draw = 0;
    // The run adds to an existing mapping log (-a).
    bool host_append = false;
    // The host's settings for the next run.
    common::RunSettings settings;

private:
    TempDir captured_;
    std::unique_ptr<windows::Handle> out_file_;
    std::unique_ptr<InterruptingUuids> uuids_;
    std::unique_ptr<windows::Writer> writer_;
    std::unique_ptr<windows::WindowsHost> host_;
};

TEST_F(WindowsRun, FolderRunWritesCrlfLinesAndCopiesOnlyJpgNames) {
    make_images("src", {"a.jpg", "B.JPG", "c.jpeg", "d.jpg"});
    script = {0x11111111, 0x22222222};
    run_ok({path("src"), path("out"), "p_"});

    EXPECT_EQ(entries(path("out")), (std::vector<std::string>{"p_11111111.jpg", "p_22222222.jpg", "p_rename.txt"}));
    const auto log = read_file(path("out\\p_rename.txt"));
    const auto progress_lines = progress();
    // Listing order is the system's: each name once, in either order.
    for (const std::string name : {"a.jpg", "d.jpg"}) {
        const std::string padded = name + std::string(30 - name.size(), ' ');
        EXPECT_NE(log.find(padded + " -> p_"), std::string::npos) << log;
        EXPECT_NE(progress_lines.find(padded + " -> p_"), std::string::npos) << progress_lines;
    }
    EXPECT_EQ(lines_of(log).size(), 2u);
    for (const auto& line : lines_of(log)) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r') << "every line ends in CRLF";
        const auto name = line.substr(0, line.find(' '));
        const auto copy = line.substr(line.find("-> ") + 3, 14);
        EXPECT_EQ(read_file(path("out\\" + copy)), "image " + name);
    }
    EXPECT_EQ(progress_lines.substr(0, 4), "1/2 ");
    EXPECT_NE(progress_lines.find(" -> p_11111111.jpg\r\n2/2 "), std::string::npos) << progress_lines;
    EXPECT_EQ(progress_lines.substr(progress_lines.size() - 20), " -> p_22222222.jpg\r\n");
    // Joined by the Windows rules.
    EXPECT_EQ(bytes(Name::to_file), path("out") + "\\p_22222222.jpg");
}

TEST_F(WindowsRun, ListFileLinesEndInCrlfOrLfAndALoneCrStaysInTheName) {
    make_images("src", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    const std::string list = path("src\\a.jpg") + "\r\n" + path("src\\b.jpg") + "\n" + path("src\\c.jpg") + "\r" +
                             "\r\n" + "\r\n" + path("src\\d.jpg");
    write_file(path("list.txt"), list);
    run_ok({path("list.txt"), path("out")});
    const auto lines = lines_of(read_file(path("out\\rename.txt")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 6), "a.jpg ");
    EXPECT_EQ(lines[1].substr(0, 6), "b.jpg ");
    EXPECT_EQ(lines[2].substr(0, 6), "d.jpg ");
}

TEST_F(WindowsRun, EveryAttemptTakenFailsAtTheCopyWithoutReplacing) {
    make_images("src", {"a.jpg"});
    make_dir(path("out"));
    write_file(path("out\\11111111.jpg"), "already here");
    script.assign(100, 0x11111111);
    const auto failure = run({path("src"), path("out")});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->line, 48);
    EXPECT_EQ(failure->code, ERROR_FILE_EXISTS);
    EXPECT_EQ(
        failure->message.rfind("cannot copy '" + path("src\\a.jpg") + "' to '" + path("out\\11111111.jpg") + "': ", 0),
        0u)
        << failure->message;
    EXPECT_EQ(read_file(path("out\\11111111.jpg")), "already here");
    EXPECT_EQ(entries(path("out")), (std::vector<std::string>{"11111111.jpg", "rename.txt"}));
}

TEST_F(WindowsRun, CopyTakesTheReadOnlyAttributeOfItsSource) {
    make_images("src", {"ro.jpg", "rw.jpg"});
    set_attributes(path("src\\ro.jpg"), FILE_ATTRIBUTE_READONLY);
    run_ok({path("src"), path("out")});
    for (const auto& line : lines_of(read_file(path("out\\rename.txt")))) {
        const auto copy = path("out\\" + line.substr(line.find("-> ") + 3, 12));
        const bool read_only = (attributes_of(copy) & FILE_ATTRIBUTE_READONLY) != 0;
        EXPECT_EQ(read_only, line.starts_with("ro.jpg")) << line;
        EXPECT_EQ(read_file(copy), "image " + line.substr(0, 6));
    }
}

TEST_F(WindowsRun, NamesOutsideAnyAnsiCodePageAreCopiedAndLoggedAsUtf8) {
    const std::vector<std::string> names = {"\xe5\x86\x99\xe7\x9c\x9f.jpg",                  // 写真
                                            "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1.jpg",  // Ωμέγα
                                            "\xf0\x9f\x93\xb7.jpg"};                         // camera, outside the BMP
    make_images("\xd0\xb8\xd1\x81\xd1\x85\xd0\xbe\xd0\xb4", names);                          // исход
    const std::string out = path("\xe5\x87\xba\xe5\x8a\x9b");                                // 出力
    run_ok({path("\xd0\xb8\xd1\x81\xd1\x85\xd0\xbe\xd0\xb4"), out, "\xc3\xa9t\xc3\xa9_"});   // été_
    const auto log = read_file(out + "\\\xc3\xa9t\xc3\xa9_rename.txt");
    for (const auto& n : names) EXPECT_NE(log.find(n + " "), std::string::npos) << n;
    std::size_t copies = 0;
    for (const auto& line : lines_of(log)) {
        const auto name = line.substr(0, line.find(' '));
        const auto copy = line.substr(line.find("-> ") + 3, line.size() - line.find("-> ") - 4);
        EXPECT_EQ(read_file(out + "\\" + copy), "image " + name);
        ++copies;
    }
    EXPECT_EQ(copies, names.size());
}

// The name's field of both lines is 30 characters wide, whatever their
// UTF-8 length, as one byte per character fills it in an ANSI code page.
TEST_F(WindowsRun, NameFieldIsFilledByCharactersNotBytes) {
    struct Case {
        std::string name;
        std::size_t fill;  // spaces after the name
    };
    const std::vector<Case> cases = {
        {"caf\xc3\xa9.jpg", 22},                             // café: 8 characters, 9 bytes
        {"\xe5\x86\x99\xe7\x9c\x9f.jpg", 24},                // 写真: 6 characters, 10 bytes
        {"\xf0\x9f\x93\xb7.jpg", 25},                        // camera: 5 characters, 8 bytes
        {std::string(24, 'x') + "\xc3\xa9.jpg", 1},          // 29 characters, 30 bytes
        {std::string(26, 'x') + ".jpg", 0},                  // 30 characters
        {std::string(24, 'x') + "\xc3\xa9\xc3\xa9.jpg", 0},  // 30 characters, 32 bytes
        {std::string(40, 'x') + ".jpg", 0},                  // longer: whole, no fill
    };
    make_dir(path("src"));
    std::string list;
    for (const auto& c : cases) {
        write_file(path("src\\" + c.name), "image " + c.name);
        list += path("src\\" + c.name) + "\r\n";
    }
    write_file(path("list.txt"), list);
    for (std::uint32_t k = 0; k < cases.size(); ++k) script.push_back(0x11111110 + k);
    run_ok({path("list.txt"), path("out")});
    const auto log = lines_of(read_file(path("out\\rename.txt")));
    const auto shown = lines_of(progress());
    ASSERT_EQ(log.size(), cases.size());
    ASSERT_EQ(shown.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const std::string field = cases[k].name + std::string(cases[k].fill, ' ');
        const std::string copy = " -> 1111111" + std::to_string(k) + ".jpg\r";
        EXPECT_EQ(log[k], field + copy);
        EXPECT_EQ(shown[k], std::to_string(k + 1) + "/" + std::to_string(cases.size()) + " " + field + copy);
    }
}

// A list file named by the source that the run's own log creates did not
// exist before the run: it is the empty list it is, not "the list file".
TEST_F(WindowsRun, ListFileThatTheRunsLogCreatesIsAnEmptyList) {
    make_dir(path("there"));
    for (const std::string dir : {"new", "there"}) {
        SCOPED_TRACE(dir);
        run_ok({path(dir + "\\t_rename.txt"), path(dir), "t_"});
        EXPECT_EQ(std::get<common::Int>(host_names().at(Name::num)), 0);
        EXPECT_EQ(entries(path(dir)), (std::vector<std::string>{"t_rename.txt"}));
        EXPECT_EQ(read_file(path(dir + "\\t_rename.txt")), "");
    }
}

// A device name opens the device, where nothing written is kept: the log
// fails at its step, a copy at its own.
TEST_F(WindowsRun, DeviceNameFailsTheStepThatWouldWriteToIt) {
    make_images("src", {"a.jpg"});
    const auto failure = run({path("src"), path("out"), "NUL."});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->line, 19);
    EXPECT_EQ(failure->message,
              "cannot open '" + path("out\\NUL.rename.txt") + "' for writing: it names a device, not a file on disk");
    EXPECT_TRUE(entries(path("out")).empty());

    ScriptedUuids uuids;
    windows::Writer out(INVALID_HANDLE_VALUE, "standard output", false);
    windows::WindowsHost h({"varnolt"}, uuids, out);
    const std::string to = path("out\\NUL.11111111.jpg");
    try {
        h.copy_new(path("src\\a.jpg"), to, true);
        ADD_FAILURE() << "the copy into the device passed";
    } catch (const HostError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot copy '" + path("src\\a.jpg") + "' to '" + to + "': it names a device, not a file on disk");
    }
    EXPECT_EQ(h.stats().copied, 0);
}

// A copy whose close fails is removed, read-only source or not: the
// attribute comes only after the close, so nothing keeps the file from
// being deleted.
TEST_F(WindowsRun, CopyWhoseCloseFailsIsRemoved) {
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only);
        const std::string dst = path("copy.jpg");
        write_file(dst, "content");
        const HANDLE raw = CreateFileW(windows::widen(dst).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(raw, INVALID_HANDLE_VALUE);
        // Closed behind the copy's back: its own close fails.
        CloseHandle(raw);
        windows::Handle out(raw);
        try {
            windows::finish_copy(out, windows::widen(dst), read_only, "cannot copy 'a' to 'b'");
            ADD_FAILURE() << "a failed close passed";
        } catch (const HostError& e) {
            EXPECT_EQ(e.error_number(), ERROR_INVALID_HANDLE) << e.what();
        }
        EXPECT_FALSE(exists(dst));
    }
}

// A Windows host whose mapping log takes `lines` lines, then fails as a
// full disk does.
class FullLogHost : public windows::WindowsHost {
public:
    FullLogHost(std::vector<std::string> argv, common::UuidSource& uuids, windows::Writer& out, int lines)
        : WindowsHost(std::move(argv), uuids, out), lines_(lines) {}
    void write(const Value& file, const Value& bytes) {
        if (lines_-- == 0) windows::throw_windows_error("cannot write to 'rename.txt'", ERROR_DISK_FULL);
        WindowsHost::write(file, bytes);
    }

private:
    int lines_;
};

// A copy whose mapping line cannot be written is removed: the log lists
// exactly the copies made.
TEST_F(WindowsRun, CopyWhoseMappingLineCannotBeWrittenIsRemoved) {
    make_images("photos", {"a.jpg", "b.jpg", "c.jpg"});
    TempDir captured;
    windows::Handle out(CreateFileW(windows::widen(captured.path() + "\\progress").c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    windows::Writer writer(out.get(), "standard output", false);
    ScriptedUuids uuids;
    FullLogHost host({"varnolt", path("photos"), path("out")}, uuids, writer, 2);
    try {
        job::run(host);
        FAIL() << "the third line was written";
    } catch (const job::RunFailure& failure) {
        EXPECT_EQ(failure.line(), 50);
    }
    EXPECT_EQ(entries(path("out")).size(), 2u + 1u);
    EXPECT_FALSE(exists(std::get<common::Bytes>(host.names().at(Name::to_file))));
    EXPECT_EQ(lines_of(read_file(path("out\\rename.txt"))).size(), 2u);
}

// A console takes at most 8,192 UTF-16 units per write; a character outside
// the BMP (a surrogate pair) is never cut in two there.
TEST(ConsoleChunk, NeverSplitsASurrogatePair) {
    const std::wstring pair = L"\xd83d\xdcf7";  // camera
    struct Case {
        std::wstring text;
        std::size_t chunk;
    };
    const std::vector<Case> cases = {
        {L"short", 5},
        {std::wstring(8192, L'x'), 8192},
        {std::wstring(9000, L'x'), 8192},
        {std::wstring(8191, L'x') + pair, 8191},  // the pair would straddle the limit
        {std::wstring(8191, L'x') + pair + L"y", 8191},
        {std::wstring(8190, L'x') + pair + L"y", 8192},  // the pair ends at the limit
        {std::wstring(8192, L'x') + pair, 8192},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows::console_chunk(c.text), c.chunk) << c.text.size();
    }
}

// Ctrl-C ends the run at the next step's end, through the failure path:
// every copy made has its mapping line, nothing is copied after.
TEST_F(WindowsRun, CtrlCEndsTheRunAtTheNextStepWithEveryCopyLogged) {
    make_images("src", {"a.jpg", "b.jpg", "c.jpg"});
    script = {0x11111111, 0x22222222, 0x33333333};
    interrupt_at_draw = 2;
    const auto failure = run({path("src"), path("out")});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->line, 42);
    EXPECT_EQ(failure->kind, HostError::Kind::interrupted);
    EXPECT_EQ(failure->code, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(failure->message, "interrupted by Ctrl-C");
    EXPECT_EQ(entries(path("out")), (std::vector<std::string>{"11111111.jpg", "rename.txt"}));
    const auto log = lines_of(read_file(path("out\\rename.txt")));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].ends_with(" -> 11111111.jpg\r"));
    EXPECT_EQ(progress().substr(0, 4), "1/3 ");
}

TEST_F(WindowsRun, CtrlCBeforeTheFirstStepTouchesNothing) {
    make_images("src", {"a.jpg"});
    windows::request_interrupt(CTRL_BREAK_EVENT);
    const auto failure = run({path("src"), path("out")});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->line, 5);
    EXPECT_EQ(failure->message, "interrupted by Ctrl-Break");
    EXPECT_FALSE(exists(path("out")));
}

// A copy that fails after its first chunk is written removes its file: a
// byte range of the source locked by another handle cannot be read.
TEST_F(WindowsRun, CopyThatFailsHalfwayLeavesNoFileOfItsOwn) {
    make_dir(path("src"));
    write_file(path("src\\big.jpg"), std::string(3 << 20, 'x'));
    windows::Handle holder(CreateFileW(windows::widen(path("src\\big.jpg")).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.valid());
    OVERLAPPED range{};
    range.Offset = 2 << 20;
    ASSERT_TRUE(LockFileEx(holder.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1 << 20, 0, &range));
    {
        // Windows refuses other handles' reads of a locked range; a system
        // that does not cannot show this fault.
        windows::Handle probe(CreateFileW(windows::widen(path("src\\big.jpg")).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        OVERLAPPED at{};
        at.Offset = 2 << 20;
        char byte;
        DWORD n = 0;
        if (ReadFile(probe.get(), &byte, 1, &n, &at)) {
            UnlockFileEx(holder.get(), 0, 1 << 20, 0, &range);
            GTEST_SKIP() << "locked byte ranges can be read here";
        }
    }
    const auto failure = run({path("src"), path("out")});
    UnlockFileEx(holder.get(), 0, 1 << 20, 0, &range);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->line, 48);
    EXPECT_EQ(failure->code, ERROR_LOCK_VIOLATION) << failure->message;
    EXPECT_EQ(entries(path("out")), (std::vector<std::string>{"rename.txt"}));
}

TEST_F(WindowsRun, MappingLogIsNeitherTheListFileNorSharedWithAnotherRun) {
    make_images("src", {"a.jpg"});
    make_dir(path("out"));
    const std::string list = path("src\\a.jpg") + "\r\n";
    write_file(path("out\\rename.txt"), list);
    // The list file as the log: refused before it is emptied.
    auto failure = run({path("out\\rename.txt"), path("out")});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->line, 19);
    EXPECT_EQ(failure->message, "cannot open '" + path("out\\rename.txt") + "' for writing: it is the list file '" +
                                    path("out\\rename.txt") + "'");
    EXPECT_EQ(read_file(path("out\\rename.txt")), list);

    // A log another run is writing to: refused before it is emptied.
    windows::File other(path("out\\rename.txt"), windows::File::Mode::append);
    failure = run({path("src"), path("out")});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->line, 19);
    EXPECT_EQ(failure->code, ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(failure->message.ends_with(": another run is writing to it")) << failure->message;
    other.close();
    EXPECT_EQ(read_file(path("out\\rename.txt")), list);
}

TEST_F(WindowsRun, AppendedLogKeepsItsLinesAndGetsThisRunsAfterThem) {
    make_images("src", {"a.jpg"});
    make_dir(path("out"));
    write_file(path("out\\rename.txt"), "earlier line\r\n");
    script = {0x11111111};
    host_append = true;
    run_ok({path("src"), path("out")});
    EXPECT_EQ(read_file(path("out\\rename.txt")), "earlier line\r\na.jpg                          -> 11111111.jpg\r\n");
}

TEST_F(WindowsRun, AppendedLogWithoutAFinalLineEndGetsOneBeforeThisRunsLines) {
    make_images("src", {"a.jpg"});
    make_dir(path("out"));
    write_file(path("out\\rename.txt"), "earlier line");
    script = {0x11111111};
    host_append = true;
    run_ok({path("src"), path("out")});
    EXPECT_EQ(read_file(path("out\\rename.txt")), "earlier line\r\na.jpg                          -> 11111111.jpg\r\n");
}

TEST_F(WindowsRun, MissingDestinationIsCreatedWithEveryParent) {
    make_images("src", {"a.jpg"});
    run_ok({path("src"), path("new\\deeper/out")});
    EXPECT_EQ(entries(path("new\\deeper\\out")), (std::vector<std::string>{"70000000.jpg", "rename.txt"}));
}

// `body(k)` on `threads` threads at once: all are let go together once
// every one is created. (A promise, not std::latch: the latter's wait can
// miss its wake-up in the C++ library of mingw-w64.)
void together(int threads, const std::function<void(int)>& body) {
    std::promise<void> go;
    const std::shared_future<void> started = go.get_future().share();
    std::vector<std::thread> running;
    for (int k = 0; k < threads; ++k) {
        running.emplace_back([&body, started, k] {
            started.wait();
            body(k);
        });
    }
    go.set_value();
    for (auto& t : running) t.join();
}

TEST_F(WindowsRun, FoldersMadeTogetherByOthersAreTakenAsTheyAre) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 20;
    ScriptedUuids uuids;
    windows::Writer out(INVALID_HANDLE_VALUE, "standard output", false);
    // A host for each thread, as each run has its own.
    const auto make = [&](const std::string& p) {
        windows::WindowsHost h({"varnolt"}, uuids, out);
        try {
            h.makedirs(p);
            return std::string();
        } catch (const HostError& e) {
            return std::string(e.what());
        }
    };
    struct Case {
        const char* what;
        std::string removed;                  // what each round starts without
        std::function<std::string(int)> dst;  // of thread k
    };
    const std::vector<Case> cases = {
        {"one new folder", path("one"), [&](int) { return path("one"); }},
        {"one folder with new parents", path("new"), [&](int) { return path("new\\a\\out"); }},
        {"sibling folders under a new parent", path("pics"),
         [&](int k) { return path("pics\\2024\\card" + std::to_string(k)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < kRounds && !HasFailure(); ++round) {
            SCOPED_TRACE(round);
            std::filesystem::remove_all(windows::widen(c.removed));
            std::vector<std::string> errors(kThreads);
            together(kThreads, [&](int k) { errors[static_cast<std::size_t>(k)] = make(c.dst(k)); });
            for (int k = 0; k < kThreads; ++k) {
                EXPECT_EQ(errors[static_cast<std::size_t>(k)], "");
                EXPECT_NE(attributes_of(c.dst(k)) & FILE_ATTRIBUTE_DIRECTORY, 0u) << c.dst(k);
            }
        }
    }
    // A file at the name, or on its way, is still refused.
    write_file(path("file"), "keep");
    EXPECT_EQ(make(path("file")),
              "cannot create folder '" + path("file") + "': " + windows::system_message(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(make(path("file\\out")),
              "cannot create folder '" + path("file\\out") + "': " + windows::system_message(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(read_file(path("file")), "keep");
}

TEST_F(WindowsRun, AnAppendedLogAnotherRunWritesToIsWaitedFor) {
    make_images("src", {"a.jpg"});
    make_dir(path("out"));
    const std::string earlier = "earlier line\r\n";
    const std::string log = path("out\\rename.txt");
    std::vector<std::string> told;
    struct Case {
        const char* what;
        bool append;
        bool interrupt;  // Ctrl-C during the wait
        std::string error;
    };
    const std::string refused = "cannot open '" + log + "' for writing: another run is writing to it";
    const std::vector<Case> cases = {
        {"appended: waits until the other run is done", true, false, ""},
        {"appended: Ctrl-C ends the wait", true, true, "interrupted by Ctrl-C"},
        {"emptied: refused", false, false, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(log, earlier);
        told.clear();
        auto other = std::make_unique<windows::File>(log, windows::File::Mode::append);
        script = {0x11111111};
        host_append = c.append;
        settings.log_wait.wait = true;
        // The other run ends, or the user presses Ctrl-C, once the wait began.
        settings.log_wait.notice = [&](const std::string& text) {
            told.push_back(text);
            if (c.interrupt) {
                windows::request_interrupt(CTRL_C_EVENT);
            } else {
                other->close();
            }
        };
        const auto failure = run({path("src"), path("out")});
        other.reset();
        windows::clear_interrupt();
        if (c.error.empty()) {
            EXPECT_FALSE(failure) << failure->message;
            EXPECT_EQ(read_file(log), earlier + "a.jpg                          -> 11111111.jpg\r\n");
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->line, 19);
            EXPECT_EQ(failure->message, c.error);
            EXPECT_EQ(read_file(log), earlier);
        }
        EXPECT_EQ(told, c.append
                            ? std::vector<std::string>{"waiting for another run to finish writing to '" + log + "'"}
                            : std::vector<std::string>{});
    }
    EXPECT_EQ(entries(path("out")), (std::vector<std::string>{"11111111.jpg", "rename.txt"}));
}

TEST_F(WindowsRun, LogsAppendedToTogetherGetEveryLineOnce) {
    constexpr int kThreads = 6;
    constexpr int kLines = 20;
    make_dir(path("out"));
    const std::string log = path("out\\rename.txt");
    common::LogWait wait;
    wait.wait = true;
    std::vector<std::string> errors(kThreads);
    together(kThreads, [&](int k) {
        try {
            windows::File f(log, windows::File::Mode::append, nullptr, false, wait);
            for (int n = 0; n < kLines; ++n)
                f.write("thread " + std::to_string(k) + " line " + std::to_string(n) + "\n");
            f.close();
        } catch (const HostError& e) {
            errors[static_cast<std::size_t>(k)] = e.what();
        }
    });
    for (const auto& e : errors) EXPECT_EQ(e, "");
    const auto lines = lines_of(read_file(log));
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::set<std::string> distinct;
    for (const auto& line : lines) {
        EXPECT_TRUE(line.starts_with("thread ") && line.ends_with("\r")) << line;
        distinct.insert(line);
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kLines));
}

// Each failing step: its line, the system's code as Windows documents it,
// and a message naming the operation and the path.
TEST_F(WindowsRun, FailingStepsReportTheirLineTheOperationAndThePath) {
    make_images("src", {"a.jpg"});
    write_file(path("file"), "not a folder");
    write_file(path("list.txt"), path("missing.jpg") + "\r\n");
    // Not UTF-8: no name on Windows.
    write_file(path("bad-list.txt"), "\xff.jpg\r\n");
    make_images("folders", {});
    make_dir(path("folders\\sub.jpg"));
    struct Case {
        std::vector<std::string> args;
        int line;
        DWORD code;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {{path("missing"), path("out1")}, 31, ERROR_PATH_NOT_FOUND, "cannot list folder '" + path("missing") + "': "},
        {{path("src"), path("file\\out")},
         13,
         ERROR_PATH_NOT_FOUND,
         "cannot create folder '" + path("file\\out") + "': "},
        {{path("src"), path("out2"), "sub\\p_"},
         19,
         ERROR_PATH_NOT_FOUND,
         "cannot open '" + path("out2\\sub\\p_rename.txt") + "' for writing: "},
        {{path("list.txt"), path("out3")},
         48,
         ERROR_FILE_NOT_FOUND,
         "cannot copy '" + path("missing.jpg") + "' to '" + path("out3") + "\\70000000.jpg': "},
        {{path("bad-list.txt"), path("out5")},
         48,
         ERROR_NO_UNICODE_TRANSLATION,
         "cannot copy ''$'\\377''.jpg' to '" + path("out5") + "\\70000000.jpg': "},
        // A folder whose name ends in ".jpg" is selected, and cannot be
        // opened as a file.
        {{path("folders"), path("out4")},
         48,
         ERROR_ACCESS_DENIED,
         "cannot copy '" + path("folders\\sub.jpg") + "' to '" + path("out4") + "\\70000000.jpg': "},
    };
    for (const auto& c : cases) {
        const auto failure = run(c.args);
        ASSERT_TRUE(failure) << c.message_start;
        EXPECT_EQ(failure->line, c.line) << failure->message;
        EXPECT_EQ(failure->kind, HostError::Kind::system) << failure->message;
        EXPECT_EQ(failure->code, static_cast<int>(c.code)) << failure->message;
        EXPECT_EQ(failure->message.rfind(c.message_start, 0), 0u) << failure->message;
    }
    // The failed copy left no file of its own.
    EXPECT_EQ(entries(path("out3")), (std::vector<std::string>{"rename.txt"}));
    EXPECT_EQ(entries(path("out4")), (std::vector<std::string>{"rename.txt"}));
}

// A name with a NUL byte names no file: each step refuses it whole rather
// than acting on the part before the NUL.
TEST_F(WindowsRun, NameWithANulByteFailsItsStepAndTouchesNothing) {
    make_images("src", {"a.jpg"});
    const std::string nul(1, '\0');
    write_file(path("list.txt"), path("src\\a.jpg") + nul + "x.jpg\r\n");
    struct Case {
        std::vector<std::string> args;
        int line;
        std::string cut;  // what the part before the NUL would have made
    };
    const std::vector<Case> cases = {
        {{path("src") + nul + "x", path("out1")}, 31, ""},
        {{path("src"), path("out2") + nul + "x"}, 13, path("out2")},
        {{path("src"), path("out3"), "p" + nul}, 19, path("out3\\p")},
        {{path("list.txt"), path("out4")}, 48, ""},
    };
    for (const auto& c : cases) {
        const auto failure = run(c.args);
        ASSERT_TRUE(failure) << c.line;
        EXPECT_EQ(failure->line, c.line) << failure->message;
        EXPECT_EQ(failure->kind, HostError::Kind::wrong_type) << failure->message;
        EXPECT_TRUE(failure->message.ends_with(": embedded null byte")) << failure->message;
        if (!c.cut.empty()) {
            EXPECT_FALSE(exists(c.cut));
        }
    }
    EXPECT_EQ(entries(path("out4")), (std::vector<std::string>{"rename.txt"}));
}

TEST_F(WindowsRun, ExistenceAndFileTestsFollowTheInterpretersRules) {
    ScriptedUuids uuids;
    windows::Writer out(INVALID_HANDLE_VALUE, "standard output", false);
    windows::WindowsHost h({"varnolt"}, uuids, out);
    make_dir(path("out"));
    write_file(path("f.txt"), "x");
    EXPECT_TRUE(h.isfile(std::string(path("f.txt"))));
    EXPECT_TRUE(h.exists(std::string(path("f.txt"))));
    EXPECT_FALSE(h.isfile(std::string(path("out"))));
    EXPECT_TRUE(h.exists(std::string(path("out"))));
    EXPECT_FALSE(h.exists(std::string("")));
    EXPECT_FALSE(h.exists(std::string(path("f.txt") + std::string(1, '\0') + "x")));
    EXPECT_FALSE(h.exists(std::string(path("missing"))));
    EXPECT_FALSE(h.isfile(std::string("NUL"))) << "a device is no regular file";
}

// Symbolic links are followed, as os.stat follows them: a link to a file is
// a file, a dangling one is not there at all.
TEST_F(WindowsRun, ExistenceAndFileTestsFollowSymbolicLinks) {
    write_file(path("target.jpg"), "x");
    const auto link = [&](const std::string& name, const std::string& target) {
        return CreateSymbolicLinkW(windows::widen(path(name)).c_str(), windows::widen(path(target)).c_str(),
                                   SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
    };
    // Creating links takes a privilege or developer mode, and not every
    // file system that claims to make them keeps them.
    if (!link("to-file.jpg", "target.jpg") || !link("dangling.jpg", "missing.jpg") ||
        GetFileAttributesW(windows::widen(path("dangling.jpg")).c_str()) == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "no symbolic links here";
    }
    ScriptedUuids uuids;
    windows::Writer out(INVALID_HANDLE_VALUE, "standard output", false);
    windows::WindowsHost h({"varnolt"}, uuids, out);
    EXPECT_TRUE(h.isfile(std::string(path("to-file.jpg"))));
    EXPECT_FALSE(h.exists(std::string(path("dangling.jpg"))));
    EXPECT_FALSE(h.isfile(std::string(path("dangling.jpg"))));
}

}  // namespace
