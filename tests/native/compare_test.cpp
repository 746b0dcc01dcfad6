// The native host's comparison of sources with earlier copies, which -u
// trusts to skip an image: every way two files can differ, one pair or
// many at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/native/native_host.hpp"
#include "support.hpp"

namespace {

using namespace varnolt::test;
using varnolt::native::Value;

class Compare : public ::testing::Test {
protected:
    std::vector<bool> same_contents(const std::vector<std::pair<Value, Value>>& pairs,
                                    varnolt::job::Compare compare = varnolt::job::Compare::every_byte) {
        ScriptedUuids uuids;
        MemFile out;
        varnolt::native::Writer writer(out.fd(), "standard output", false);
        const varnolt::native::NativeHost host({"varnolt"}, uuids, writer);
        return host.same_contents(pairs, compare);
    }
    // Gives `to` the modification time of `from`.
    static void same_time(const std::string& from, const std::string& to) {
        struct stat st;
        ASSERT_EQ(::stat(from.c_str(), &st), 0);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
    }
    std::string path(std::string_view name) const { return tmp / name; }

    TempDir tmp;
};

TEST_F(Compare, OnlyTheSameBytesAtTheSameSizeAreTheSame) {
    const std::string big(600 * 1024, 'b');  // more than one block read
    std::string big_late = big;
    big_late[big.size() - 1] = 'x';  // differs in its last block only
    struct Case {
        const char* what;
        std::string source, copy;  // contents; "-" for no file
        bool same;
    };
    const std::vector<Case> cases = {
        {"equal", "jpeg bytes", "jpeg bytes", true},
        {"empty", "", "", true},
        {"one byte differs", "jpeg bytes", "jpeg bytez", false},
        {"copy longer", "jpeg bytes", "jpeg bytes!", false},
        {"copy shorter", "jpeg bytes", "jpeg", false},
        {"large and equal", big, big, true},
        {"large, last block differs", big, big_late, false},
        {"no copy", "jpeg bytes", "-", false},
        {"no source", "-", "jpeg bytes", false},
    };
    std::vector<std::pair<Value, Value>> pairs;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto src = path("s" + std::to_string(k));
        const auto dst = path("d" + std::to_string(k));
        if (cases[k].source != "-") write_file(src, cases[k].source);
        if (cases[k].copy != "-") write_file(dst, cases[k].copy);
        pairs.emplace_back(src, dst);
    }
    // Not a regular file of its own on either side: a folder, the file
    // itself, a symbolic link to it, a hard link to it.
    make_dir(path("folder"));
    pairs.emplace_back(path("s0"), path("folder"));
    pairs.emplace_back(path("folder"), path("folder"));
    pairs.emplace_back(path("s0"), path("s0"));
    pairs.emplace_back(path("s0"), std::string("d0\0x", 4));
    ASSERT_EQ(::symlink(path("s0").c_str(), path("link").c_str()), 0);
    pairs.emplace_back(path("s0"), path("link"));
    ASSERT_EQ(::link(path("s0").c_str(), path("hard").c_str()), 0);
    pairs.emplace_back(path("s0"), path("hard"));

    const auto same = same_contents(pairs);
    ASSERT_EQ(same.size(), pairs.size());
    for (std::size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(same[k], cases[k].same) << cases[k].what;
    EXPECT_FALSE(same[cases.size()]) << "copy is a folder";
    EXPECT_FALSE(same[cases.size() + 1]) << "both folders";
    EXPECT_FALSE(same[cases.size() + 2]) << "a file with itself";
    EXPECT_FALSE(same[cases.size() + 3]) << "a name with a NUL byte";
    EXPECT_FALSE(same[cases.size() + 4]) << "a symbolic link to the source";
    EXPECT_FALSE(same[cases.size() + 5]) << "a hard link to the source";
}

// -u's quick comparison: with the source's time, the first and last 64 KiB
// of files of one size; without it, every byte.
TEST_F(Compare, WithTheSourcesTimeTheEdgesDecide) {
    using varnolt::job::Compare;
    const std::string big(3 * 64 * 1024, 'b');
    std::string middle = big, first = big, last = big;
    middle[big.size() / 2] = 'x';
    first[100] = 'x';
    last[big.size() - 100] = 'x';
    std::string small(1000, 's'), small_other = small;
    small_other[500] = 'x';
    struct Case {
        const char* what;
        std::string source, copy;
        bool timed;  // the copy has its source's modification time
        bool edges, every_byte;
    };
    const std::vector<Case> cases = {
        {"equal, timed", big, big, true, true, true},
        {"middle differs, timed", big, middle, true, true, false},
        {"middle differs, not timed", big, middle, false, false, false},
        {"first block differs, timed", big, first, true, false, false},
        {"last block differs, timed", big, last, true, false, false},
        {"small file differs, timed", small, small_other, true, false, false},
        {"equal, not timed", big, big, false, true, true},
    };
    std::vector<std::pair<Value, Value>> pairs;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto src = path("s" + std::to_string(k));
        const auto dst = path("d" + std::to_string(k));
        write_file(src, cases[k].source);
        write_file(dst, cases[k].copy);
        if (cases[k].timed) {
            same_time(src, dst);
        } else {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, dst.c_str(), times, 0), 0);
        }
        pairs.emplace_back(src, dst);
    }
    const auto edges = same_contents(pairs, Compare::edges);
    const auto every = same_contents(pairs, Compare::every_byte);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(edges[k], cases[k].edges) << cases[k].what;
        EXPECT_EQ(every[k], cases[k].every_byte) << cases[k].what;
    }
}

// Enough pairs that several threads share them: each answer still belongs
// to its own pair.
TEST_F(Compare, ManyPairsAtOnceKeepTheirOwnAnswers) {
    std::vector<std::pair<Value, Value>> pairs;
    std::vector<bool> expected;
    for (int k = 0; k < 500; ++k) {
        const auto src = path("s" + std::to_string(k));
        const auto dst = path("d" + std::to_string(k));
        const std::string bytes(1000 + k, static_cast<char>('a' + k % 26));
        write_file(src, bytes);
        const bool same = k % 7 != 3;
        write_file(dst, same ? bytes : bytes.substr(1) + "!");
        pairs.emplace_back(src, dst);
        expected.push_back(same);
    }
    EXPECT_EQ(same_contents(pairs), expected);
}

}  // namespace
