// Path join, split, extension split and drive split against python3's
// ntpath, on a table made at build time (nt_path_table.py) of awkward
// inputs and of every short path made of 'a', '.', '\', '/' and ':'.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/windows/nt_path.hpp"

namespace {

namespace np = varnolt::windows::nt_path;

struct Row {
    const char* op;
    const char* a;  // the arguments and the answer, as UTF-8 in hex
    const char* b;
    const char* first;
    const char* second;
};

const Row kTable[] = {
#include "nt_path_table.inc"
};

std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
        out += static_cast<char>(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16));
    }
    return out;
}

std::pair<std::string, std::string> ours(const std::string& op, const std::string& a, const std::string& b) {
    if (op == "join") return {np::join(a, b), ""};
    if (op == "split") return np::split(a);
    if (op == "splitext") return np::splitext(a);
    return np::splitdrive(a);
}

TEST(NtPath, AgreesWithPython3sNtpath) {
    std::size_t checked = 0;
    for (const Row& row : kTable) {
        const std::string a = from_hex(row.a), b = from_hex(row.b);
        const auto expected = std::make_pair(from_hex(row.first), from_hex(row.second));
        EXPECT_EQ(ours(row.op, a, b), expected) << row.op << "('" << a << "', '" << b << "')";
        ++checked;
    }
    EXPECT_GT(checked, 1000u);
}

// The rules the run depends on, readable without the table.
TEST(NtPath, RulesTheRunReliesOn) {
    EXPECT_EQ(np::join("out", "x.jpg"), "out\\x.jpg");
    EXPECT_EQ(np::join("out/", "x.jpg"), "out/x.jpg");
    EXPECT_EQ(np::join("out", "\\abs"), "\\abs");
    EXPECT_EQ(np::join("C:\\out", "\\abs"), "C:\\abs");
    EXPECT_EQ(np::join("C:\\out", "D:x"), "D:x");
    EXPECT_EQ(np::join("C:", "x"), "C:x");
    EXPECT_EQ(np::join("\\\\server\\share", "x.jpg"), "\\\\server\\share\\x.jpg");
    EXPECT_EQ(np::split("photos\\a.jpg"), std::make_pair(std::string("photos"), std::string("a.jpg")));
    EXPECT_EQ(np::split("C:\\a.jpg"), std::make_pair(std::string("C:\\"), std::string("a.jpg")));
    EXPECT_EQ(np::split("C:a.jpg"), std::make_pair(std::string("C:"), std::string("a.jpg")));
    EXPECT_EQ(np::split("\\\\server\\share\\"), std::make_pair(std::string("\\\\server\\share\\"), std::string()));
    EXPECT_EQ(np::splitext("dir.d\\name"), std::make_pair(std::string("dir.d\\name"), std::string()));
    EXPECT_EQ(np::splitext("a.b.jpg"), std::make_pair(std::string("a.b"), std::string(".jpg")));
}

}  // namespace
