// The module entry's version check as a unit: compile-time text against the
// interpreter's runtime version text.
#include <gtest/gtest.h>

#include "host/cpython/version_check.hpp"

namespace {

using varnolt::cpython::check_version;
using varnolt::cpython::version_warning;
using varnolt::cpython::VersionRule;

// Under this rule only positions 0 and 2 of the two texts decide, so a minor version of two digits
// is seen by its first digit alone.
constexpr auto kPy2 = VersionRule::first_and_third_character;
constexpr auto kPy3 = VersionRule::major_minor;

TEST(VersionCheck, Py2SameVersionDoesNotWarn) {
    // The runtime argument is the interpreter's whole version text; the result keeps just "2.7" of
    // it, which is the form the warning quotes.
    const auto c = check_version("2.7", "2.7.8 (default, Dec 22 2026, 17:32:20) \n[GCC 12.2.0]", kPy2);
    EXPECT_FALSE(c.mismatch);
    EXPECT_EQ(c.compiled, "2.7");
    EXPECT_EQ(c.runtime, "2.7");
}

TEST(VersionCheck, Py2Under26Warns) {
    const auto c = check_version("2.7", "2.6.9 (unknown, Nov  2 2013, 11:11:11)", kPy2);
    EXPECT_TRUE(c.mismatch);
    EXPECT_EQ(version_warning(c, "varnolt"),
              "compiletime version 2.7 of module 'varnolt' does not match runtime version 2.6");
}

TEST(VersionCheck, Py2RuleComparesOnlyTheFirstAndThirdCharacter) {
    // CPython 2.7 compares only the first and third characters: "2.7" and "2x7" agree.
    EXPECT_FALSE(check_version("2.7", "2x7.1", kPy2).mismatch);
    // The third characters are both '7' here, so the differing first character must be enough for
    // a mismatch.
    EXPECT_TRUE(check_version("2.7", "3.7.0", kPy2).mismatch);
    // Which is why CPython 3 has a rule of its own: "3.1" against 3.11.
    EXPECT_FALSE(check_version("3.1", "3.11.2", kPy2).mismatch);
}

TEST(VersionCheck, Py3SameVersionDoesNotWarn) {
    const auto c = check_version("3.11", "3.11.7 (main, Dec 22 2026, 17:20:12) [GCC 12.2.0]", kPy3);
    EXPECT_FALSE(c.mismatch);
    EXPECT_EQ(c.runtime, "3.11");
}

TEST(VersionCheck, Py3MinorVersionsDifferInFull) {
    // Both texts have '3' and '1' in the first and third places, so kPy2 would let this pair pass;
    // the full minors, 11 and 12, tell them apart.
    const auto c = check_version("3.11", "3.12.1 (main, Dec 22 2026, 17:20:12)", kPy3);
    EXPECT_TRUE(c.mismatch);
    EXPECT_EQ(version_warning(c, "varnolt"),
              "compiletime version 3.11 of module 'varnolt' does not match runtime version 3.12");
}

TEST(VersionCheck, Py3OneDigitMinorIsNotAPrefixOfTwoDigits) {
    EXPECT_TRUE(check_version("3.1", "3.11.2", kPy3).mismatch);
    EXPECT_EQ(check_version("3.1", "3.11.2", kPy3).runtime, "3.11");
    // The reverse direction: a runtime minor shorter than the compiled one must not pass as its
    // prefix either.
    EXPECT_TRUE(check_version("3.11", "3.1.5", kPy3).mismatch);
    EXPECT_FALSE(check_version("3.1", "3.1.5", kPy3).mismatch);
}

TEST(VersionCheck, Py3DevelopmentVersionsCompareByMajorAndMinor) {
    // What follows the minor number, here ".0rc1+" and the branch text, plays no part in the
    // comparison.
    EXPECT_FALSE(check_version("3.13", "3.13.0rc1+ (heads/3.13:abc)", kPy3).mismatch);
    EXPECT_TRUE(check_version("3.11", "2.7.18", kPy3).mismatch);
}

TEST(VersionCheck, WarningCutsTheModuleNameAt100Characters) {
    const auto c = check_version("2.7", "2.6", kPy2);
    const std::string long_name(150, 'm');
    EXPECT_EQ(version_warning(c, long_name),
              "compiletime version 2.7 of module '" + std::string(100, 'm') + "' does not match runtime version 2.6");
}

}  // namespace
