// The native host's comparison of sources with earlier copies, which -u
// trusts to skip an image: every way two files can differ, one pair or
// many at once.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <string_view>

#include "host/native/native_host.hpp"
#include "support.hpp"

namespace {

using namespace varnolt::test;
using varnolt::native::Value;

class Compare : public ::testing::Test {
protected:
    std::vector<bool> same_contents(const std::vector<std::pair<Value, Value>>& pairs) {
        ScriptedUuids uuids;
        MemFile out;
        varnolt::native::Writer writer(out.fd(), "standard output", false);
        const varnolt::native::NativeHost host({"varnolt"}, uuids, writer);
        return host.same_contents(pairs);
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
    // Not a regular file on either side, and a file with itself.
    make_dir(path("folder"));
    pairs.emplace_back(path("s0"), path("folder"));
    pairs.emplace_back(path("folder"), path("folder"));
    pairs.emplace_back(path("s0"), path("s0"));
    pairs.emplace_back(path("s0"), std::string("d0\0x", 4));

    const auto same = same_contents(pairs);
    ASSERT_EQ(same.size(), pairs.size());
    for (std::size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(same[k], cases[k].same) << cases[k].what;
    EXPECT_FALSE(same[cases.size()]) << "copy is a folder";
    EXPECT_FALSE(same[cases.size() + 1]) << "both folders";
    EXPECT_TRUE(same[cases.size() + 2]) << "a file with itself";
    EXPECT_FALSE(same[cases.size() + 3]) << "a name with a NUL byte";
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
