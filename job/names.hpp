// Names of the run namespace and the literal texts the run uses.
//
// Every value of a run is bound under one of these names at the step that
// computes it and read back by name where a later step needs it, so a host
// can show the values of every finished step after a run or a failure.
//
// Each table is written once, as a list that gives both the enumerator and
// its text, so the two cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace varnolt::job {

#define VARNOLT_RUN_NAMES(X) \
    X(from_dir) \
    X(to_dir) \
    X(prefix) \
    X(file_name) \
    X(rename_file) \
    X(paths) \
    X(f) \
    X(lines) \
    X(line) \
    X(names) \
    X(name) \
    X(num) \
    X(i) \
    X(from_file) \
    X(basename) \
    X(ext) \
    X(to_name) \
    X(to_file) \
    X(labels) \
    X(logged) \
    X(group) \
    X(joined)

enum class Name : unsigned char {
#define VARNOLT_ENUMERATOR(n) n,
    VARNOLT_RUN_NAMES(VARNOLT_ENUMERATOR)
#undef VARNOLT_ENUMERATOR
};

inline constexpr std::array kNameTexts = {
#define VARNOLT_TEXT(n) std::string_view(#n),
    VARNOLT_RUN_NAMES(VARNOLT_TEXT)
#undef VARNOLT_TEXT
};

inline constexpr std::size_t kNameCount = kNameTexts.size();

constexpr std::string_view text_of(Name n) { return kNameTexts[static_cast<std::size_t>(n)]; }

// Literal texts of the run, each with its text. Hosts turn each into a
// value of their own once.
//   rename_txt       base name of the mapping log
//   jpg              the selected suffix
//   newline          the line end trimmed from list-file lines
//   read_mode        open mode of the list file
//   write_mode       open mode of the mapping log
//   append_mode      open mode of a mapping log that keeps its lines
//   mapping_format   one line of the mapping log
//   progress_format  one progress line
#define VARNOLT_RUN_TEXTS(X) \
    X(rename_txt, "rename.txt") \
    X(jpg, ".jpg") \
    X(newline, "\n") \
    X(read_mode, "r") \
    X(write_mode, "w") \
    X(append_mode, "a") \
    X(mapping_format, "{:30} -> {}\n") \
    X(progress_format, "{}/{} {:30} -> {}")

enum class Text : unsigned char {
#define VARNOLT_ENUMERATOR(t, text) t,
    VARNOLT_RUN_TEXTS(VARNOLT_ENUMERATOR)
#undef VARNOLT_ENUMERATOR
};

inline constexpr std::array kTexts = {
#define VARNOLT_TEXT(t, text) std::string_view(text),
    VARNOLT_RUN_TEXTS(VARNOLT_TEXT)
#undef VARNOLT_TEXT
};

inline constexpr std::size_t kTextCount = kTexts.size();

constexpr std::string_view text_of(Text t) { return kTexts[static_cast<std::size_t>(t)]; }

// Texts that have the form of an identifier; an interpreter host interns them.
constexpr bool is_name_like(Text t) { return t == Text::read_mode || t == Text::write_mode || t == Text::append_mode; }

// The width the mapping and progress lines pad a source's name to.
inline constexpr std::size_t kNameColumn = 30;

}  // namespace varnolt::job
