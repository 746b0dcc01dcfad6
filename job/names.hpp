// Names of the run namespace and the literal texts the run uses.
//
// Every value of a run is bound under one of these names at the step that
// computes it and read back by name where a later step needs it, so a host
// can show the values of every finished step after a run or a failure.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace varnolt::job {

enum class Name : unsigned char {
    from_dir,
    to_dir,
    prefix,
    file_name,
    rename_file,
    paths,
    f,
    lines,
    line,
    names,
    name,
    num,
    i,
    from_file,
    basename,
    ext,
    to_name,
    to_file,
};

inline constexpr std::size_t kNameCount = static_cast<std::size_t>(Name::to_file) + 1;

inline constexpr std::array<std::string_view, kNameCount> kNameTexts = {
    "from_dir", "to_dir", "prefix",  "file_name", "rename_file", "paths",
    "f",        "lines",  "line",    "names",     "name",        "num",
    "i",        "from_file", "basename", "ext",   "to_name",     "to_file",
};

constexpr std::string_view text_of(Name n) { return kNameTexts[static_cast<std::size_t>(n)]; }

// Literal texts of the run. Hosts turn each into a value of their own once.
enum class Text : unsigned char {
    rename_txt,       // base name of the mapping log
    jpg,              // the selected suffix
    newline,          // the line end trimmed from list-file lines
    read_mode,        // open mode of the list file
    write_mode,       // open mode of the mapping log
    mapping_format,   // one line of the mapping log
    progress_format,  // one progress line
};

inline constexpr std::size_t kTextCount = static_cast<std::size_t>(Text::progress_format) + 1;

inline constexpr std::array<std::string_view, kTextCount> kTexts = {
    "rename.txt", ".jpg", "\n", "r", "w", "{:30} -> {}\n", "{}/{} {:30} -> {}",
};

constexpr std::string_view text_of(Text t) { return kTexts[static_cast<std::size_t>(t)]; }

// Texts that have the form of an identifier; an interpreter host interns them.
constexpr bool is_name_like(Text t) { return t == Text::read_mode || t == Text::write_mode; }

}  // namespace varnolt::job
