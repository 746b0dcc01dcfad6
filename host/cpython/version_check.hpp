// The module entry's version check (the first start-up step), as a pure
// function of two texts so that it can be tested without an interpreter.
//
// The compile-time text is "major.minor" of the headers the module is built
// against; the runtime text is taken from the interpreter's version string
// (Py_GetVersion(), e.g. "2.7.8 (default, ...)" or "3.11.7 (main, ...)").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnolt::cpython {

enum class VersionRule {
    // CPython 2.7: the first three characters of each text; only the first
    // and the third character (major and minor digit) are compared.
    first_and_third_character,
    // CPython 3: "major.minor" of the runtime version in full, compared with
    // the compile-time text in full ("3.1" differs from "3.11").
    major_minor,
};

struct VersionCheck {
    std::string compiled;  // as it appears in the warning
    std::string runtime;   // as it appears in the warning
    bool mismatch = false;
};

namespace detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading "digits.digits" of `text` (as much of it as is there).
inline std::string_view major_minor_prefix(std::string_view text) {
    std::size_t k = 0;
    while (k < text.size() && is_digit(text[k])) ++k;
    if (k < text.size() && text[k] == '.') {
        ++k;
        while (k < text.size() && is_digit(text[k])) ++k;
    }
    return text.substr(0, k);
}

// The character at `k`, or '\0' past the end (as in a C string).
inline char char_at(std::string_view text, std::size_t k) { return k < text.size() ? text[k] : '\0'; }

}  // namespace detail

inline VersionCheck check_version(std::string_view compiled, std::string_view runtime_version, VersionRule rule) {
    VersionCheck out;
    if (rule == VersionRule::first_and_third_character) {
        out.compiled = std::string(compiled.substr(0, 3));
        out.runtime = std::string(runtime_version.substr(0, 3));
        out.mismatch = detail::char_at(out.compiled, 0) != detail::char_at(out.runtime, 0) ||
                       detail::char_at(out.compiled, 2) != detail::char_at(out.runtime, 2);
    } else {
        out.compiled = std::string(compiled);
        out.runtime = std::string(detail::major_minor_prefix(runtime_version));
        out.mismatch = out.compiled != out.runtime;
    }
    return out;
}

// "compiletime version %s of module '%.100s' does not match runtime version %s"
inline std::string version_warning(const VersionCheck& check, std::string_view module_name) {
    return "compiletime version " + check.compiled + " of module '" + std::string(module_name.substr(0, 100)) +
           "' does not match runtime version " + check.runtime;
}

}  // namespace varnolt::cpython
