// Image transfer on the native host: a copy never replaces an existing
// file, and what a copy takes from its source. (The short names, their
// redraws and the lines are the run's, tested on the in-memory host.)
#include <sys/stat.h>

#include <string>
#include <vector>

#include "run_fixture.hpp"

namespace {

using namespace varnolt::test;
using varnolt::job::kNameAttempts;

using NoOverwrite = RunTest;
using Copy = RunTest;

TEST_F(NoOverwrite, EveryAttemptTakenFailsAtTheCopyWithoutReplacing) {
    make_dir(path("src"));
    write_file(path("src/a.jpg"), "A");
    make_dir(path("out"));
    write_file(path("out/00000007.jpg"), "taken", 0600);
    script = std::vector<std::uint32_t>(kNameAttempts, 7);
    const auto failure = run({path("src"), path("out")});
    ASSERT_TRUE(failure);
    const auto f = describe(*failure);
    EXPECT_EQ(f.line, 48);
    EXPECT_EQ(f.error_number, EEXIST);
    EXPECT_EQ(f.message, "cannot copy '" + path("src/a.jpg") + "' to '" + path("out/00000007.jpg") + "': File exists");
    EXPECT_EQ(uuids().draws(), static_cast<std::size_t>(kNameAttempts));
    EXPECT_EQ(read_file(path("out/00000007.jpg")), "taken");
    EXPECT_EQ(mode_of(path("out/00000007.jpg")), 0600u);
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
    for (int k = 0; k < 4096; ++k) binary += static_cast<char>((k * 7) & 0xff);
    std::string big;
    for (int k = 0; big.size() < 3 * 1024 * 1024 + 17; ++k)
        big += "block " + std::to_string(k) + std::string("\r\n\0", 3);
    struct Case {
        std::string name;
        std::string content;
        mode_t mode;
    };
    const std::vector<Case> cases = {
        {"a.jpg", binary, 0644}, {"b.jpg", "", 0600},  {"c.jpg", big, 0640},    {"d.jpg", "x", 0755},
        {"e.jpg", "y", 0444},    {"f.jpg", "z", 0666}, {"g.jpg", "\r\n", 0777}, {"h.jpg", "w", 0604},
    };
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        make_dir(dir / "src");
        for (const auto& c : cases) write_file(dir / ("src/" + c.name), c.content, c.mode);
        ScopedUmask scoped(mask);
        run_ok({dir / "src", dir / "out"});
        for (const auto& line : lines_of(read_file(dir / "out/rename.txt"))) {
            const auto from = line.substr(0, line.find(' '));
            const auto to = line.substr(line.rfind(' ') + 1);
            for (const auto& c : cases) {
                if (c.name != from) continue;
                EXPECT_EQ(read_file(dir / ("out/" + to)), c.content) << from;
                EXPECT_EQ(mode_of(dir / ("out/" + to)), c.mode) << from;
                EXPECT_EQ(mode_of(dir / ("src/" + from)), c.mode) << from;
            }
        }
        EXPECT_EQ(integer(Name::num), static_cast<varnolt::native::Int>(cases.size()));
    }
}

}  // namespace
