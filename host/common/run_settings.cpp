/*
 * Selects file names by their ending: any of the configured ones, or a single default when none is
 * configured.
 */
#include "run_settings.hpp"

#include <algorithm>

namespace varnolt::common {

namespace {

constexpr std::string_view kDefaultEnding = ".jpg";

// Folds ASCII letters only, so the bytes of UTF-8 multibyte characters pass unchanged whatever the
// locale.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with(std::string_view name, std::string_view ending, bool ignore_case) {
    if (!ignore_case) return name.ends_with(ending);
    // Without this check, a name shorter than the ending would make the iterator below point
    // before its start.
    if (name.size() < ending.size()) return false;
    return std::equal(ending.begin(), ending.end(), name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                      [](char a, char b) { return fold(a) == fold(b); });
}

}  // namespace

bool RunSettings::takes(std::string_view name) const {
    if (extensions.empty()) return ends_with(name, kDefaultEnding, ignore_case);
    // Endings are compared as plain text, dot included: "jpg" would also take "xjpg".
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const std::string& e) { return ends_with(name, e, ignore_case); });
}

}  // namespace varnolt::common
