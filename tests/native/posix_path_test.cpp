// Path join, split and extension split against the interpreter's own
// posixpath, run once over a table of awkward inputs and over every short
// path made of 'a', '.' and '/'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/native/posix_path.hpp"
#include "support.hpp"

namespace {

using namespace varnolt;
using test::lines_of;

// One call to check. A join carries two arguments, a split or splitext one, and native_result
// reads args by index on that basis.
struct Case {
    std::string op;  // "join", "split" or "splitext"
    std::vector<std::string> args;
};

std::string to_hex(const std::string& bytes) {
    // Lower case digits, as Python's bytes.hex writes them. The loop variable is unsigned so that
    // a byte such as 0xc3 indexes with 12 and 3; as a negative char it would index before the
    // array.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reverses to_hex, two digits at a time: "2e6a" gives ".j". Empty input gives an empty string, and
// a leftover single digit is dropped. A pair that does not start with a hex digit makes std::stoi
// throw.
std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
        out += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    }
    return out;
}

// Keeps empty pieces, which the comparison depends on: splitting "/" answers "2f,", and that must
// come back as "2f" and "" to match a pair with an empty second half. An empty string gives one
// empty piece.
std::vector<std::string> split_at(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = s.find(sep, start);
        // For the last piece end is npos, so the length is huge and substr cuts it off at the end
        // of the string.
        parts.push_back(s.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Every string of length 0 to `max_len` over the alphabet.
std::vector<std::string> all_strings(const std::string& alphabet, std::size_t max_len) {
    std::vector<std::string> out{""};
    // The list grows while it is walked, shorter strings first. It is indexed and its size read
    // again on each turn because push_back may move the elements, which would break iterators.
    for (std::size_t from = 0; from < out.size(); ++from) {
        if (out[from].size() == max_len) continue;
        for (char c : alphabet) out.push_back(out[from] + c);
    }
    return out;
}

std::vector<Case> cases() {
    const std::vector<std::string> awkward = {
        "",
        "/",
        "//",
        "///",
        "a",
        "a/",
        "a//",
        "/a",
        "//a",
        "///a",
        "a/b",
        "a//b",
        "a/b/",
        "/a/b//",
        ".",
        "..",
        "...",
        "./",
        "../",
        "/..",
        "a/..",
        ".jpg",
        "..jpg",
        "...x",
        "a.jpg",
        "a..jpg",
        "a.b.c",
        ".a.b",
        "a.",
        "a..",
        "dir.d/name",
        "dir.d/name.e",
        "dir.d/.hidden",
        "dir.d/",
        "/dir.d/x.jpg/",
        "photos/IMG_0001.jpg",
        " a.jpg",
        "a.jpg ",
        "a.jpg\r",
        "caf\xc3\xa9.jpg",
        "\xff\xfe.jpg",
        "C:\\x\\y.jpg",
        "a\\b.c",
    };
    std::vector<Case> out;
    for (const auto& p : awkward) {
        out.push_back({"split", {p}});
        out.push_back({"splitext", {p}});
    }
    for (const auto& a : awkward) {
        for (const auto& b : {std::string(""), std::string("x"), std::string("/x"), std::string("x/"),
                              std::string("//x"), std::string(".jpg"), std::string("sub/p_rename.txt")}) {
            out.push_back({"join", {a, b}});
            out.push_back({"join", {b, a}});
        }
    }
    for (const auto& p : all_strings("a./", 5)) {
        out.push_back({"split", {p}});
        out.push_back({"splitext", {p}});
    }
    const auto short_ones = all_strings("a./", 3);
    for (const auto& a : short_ones) {
        for (const auto& b : short_ones) out.push_back({"join", {a, b}});
    }
    return out;
}

// Returns one string for join and two for the others, the same shape that split_at makes of an
// answer line, so the two vectors compare directly.
std::vector<std::string> native_result(const Case& c) {
    namespace pp = native::posix_path;
    if (c.op == "join") return {pp::join(c.args[0], c.args[1])};
    const auto [first, second] = c.op == "split" ? pp::split(c.args[0]) : pp::splitext(c.args[0]);
    return {first, second};
}

// Reads "op hex [hex]" lines, answers "hex[,hex]" lines, all on bytes.
constexpr const char* kOracle = R"(import sys, posixpath
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    op, *args = line.split(' ')
    args = [bytes.fromhex(a) for a in args]
    if op == 'join':
        result = [posixpath.join(*args)]
    else:
        result = list(getattr(posixpath, op)(*args))
    sys.stdout.write(','.join(r.hex() for r in result) + '\n')
)";

TEST(PosixPath, AgreesWithTheInterpretersPosixpath) {
    const std::string python = VARNOLT_PYTHON3;
    if (python.empty()) GTEST_SKIP() << "no python3 interpreter was found at configure time";

    const auto table = cases();
    // The whole table goes through a single interpreter process. Hex keeps spaces, carriage
    // returns and bytes that are not UTF-8 from disturbing the line format. An empty argument
    // becomes a space with nothing after it, which the script's split(' ') still reads as an empty
    // field.
    std::string input;
    for (const auto& c : table) {
        input += c.op;
        for (const auto& a : c.args) {
            input += ' ';
            input += to_hex(a);
        }
        input += "\n";
    }
    test::TempDir tmp;
    const auto oracle = test::run_process({python, "-c", kOracle}, tmp.path(), input);
    ASSERT_EQ(oracle.exit_code(), 0) << oracle.err;
    const auto answers = lines_of(oracle.out);
    // Answers are matched to cases by position, so a differing count has to stop the test before
    // answers[k] is read.
    ASSERT_EQ(answers.size(), table.size());

    for (std::size_t k = 0; k < table.size(); ++k) {
        std::vector<std::string> expected;
        for (const auto& part : split_at(answers[k], ',')) expected.push_back(from_hex(part));
        std::string shown = table[k].op + "(";
        for (const auto& a : table[k].args) shown += "'" + a + "' ";
        // A mismatch is reported with its call and the loop goes on, so one run shows every case
        // that differs.
        EXPECT_EQ(native_result(table[k]), expected) << shown << ")";
    }
}

// The rules the run depends on, readable without an interpreter.
TEST(PosixPath, RulesTheRunReliesOn) {
    namespace pp = native::posix_path;
    // An absolute second part discards the first.
    EXPECT_EQ(pp::join("out", "/abs"), "/abs");
    EXPECT_EQ(pp::join("out/", "x.jpg"), "out/x.jpg");
    EXPECT_EQ(pp::join("", "x.jpg"), "x.jpg");
    EXPECT_EQ(pp::split("photos/a.jpg"), std::make_pair(std::string("photos"), std::string("a.jpg")));
    EXPECT_EQ(pp::split("a/"), std::make_pair(std::string("a"), std::string("")));
    // Leading dots belong to the name, so neither ".jpg" nor "..jpg" has an extension.
    EXPECT_EQ(pp::splitext(".jpg"), std::make_pair(std::string(".jpg"), std::string("")));
    EXPECT_EQ(pp::splitext("..jpg"), std::make_pair(std::string("..jpg"), std::string("")));
    EXPECT_EQ(pp::splitext("a.b.jpg"), std::make_pair(std::string("a.b"), std::string(".jpg")));
    // The dot is in the folder part and does not start an extension.
    EXPECT_EQ(pp::splitext("dir.d/name"), std::make_pair(std::string("dir.d/name"), std::string("")));
}

}  // namespace
