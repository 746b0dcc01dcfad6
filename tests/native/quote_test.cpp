// How the command shows names: quoted in messages as a shell reads them
// back, and with control characters as '?' on a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/common/quote.hpp"

namespace {

using varnolt::common::printable_on_terminal;
using varnolt::common::quote_path;

struct Case {
    std::string name;
    std::string quoted;
};

TEST(Quote, NamesInMessagesAreQuotedAsAShellReadsThemBack) {
    const std::vector<Case> cases = {
        {"photo.jpg", "'photo.jpg'"},
        {"", "''"},
        {"a b", "'a b'"},
        {"it's", "\"it's\""},
        {"'", "\"'\""},
        {"#it's", "\"#it's\""},
        {"a'#b", "'a'\\''#b'"},
        {"it's $x", "'it'\\''s $x'"},
        {"a\\b", "'a\\b'"},
        {"caf\xc3\xa9.jpg", "'caf\xc3\xa9.jpg'"},
        {"caf\xc3\xa9's", "\"caf\xc3\xa9's\""},
        {"a\nb", "'a'$'\\n''b'"},
        {"\nab", "''$'\\n''ab'"},
        {"ab\n\tc", "'ab'$'\\n\\t''c'"},
        {"bad\x1b[31mred", "'bad'$'\\033''[31mred'"},
        {"x\rz\v\f\b", "'x'$'\\r''z'$'\\v\\f\\b'"},
        {"a\\b\a", "'a\\b'$'\\a'"},
        {"a\x7f"
         "b",
         "'a'$'\\177''b'"},
        {"a\x01'b", "'a'$'\\001'\\''b'"},
        {"a'\nb", "'a'\\'''$'\\n''b'"},
        {"a\x1b"
         "b'",
         "'a'$'\\033''b'\\'''"},
        // Bytes that are no UTF-8, and a control character in two bytes.
        {"caf\xe9", "'caf'$'\\351'"},
        {"a\xc2\x85"
         "b",
         "'a'$'\\302\\205''b'"},
        {"\xed\xa0\x80", "''$'\\355\\240\\200'"},
        {std::string("a\0"
                     "1",
                     3),
         "'a'$'\\0''1'"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_path(c.name), c.quoted) << c.name;
}

TEST(Quote, ATerminalShowsControlCharactersAsQuestionMarks) {
    const std::vector<Case> cases = {
        {"1/2 a.jpg -> x.jpg", "1/2 a.jpg -> x.jpg"},
        {"caf\xc3\xa9.jpg", "caf\xc3\xa9.jpg"},
        {"bad\x1b[31mred.jpg", "bad?[31mred.jpg"},
        {"a\nb\tc\r\x7f", "a?b?c??"},
        {"a\xc2\x9b"
         "b",
         "a?b"},
        {"caf\xe9.jpg", "caf?.jpg"},
        {"\xe2\x82", "??"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable_on_terminal(c.name), c.quoted) << c.name;
}

}  // namespace
