// What the command's options change in the run, in one place, and what
// such a run tells the command beyond its copies.
//
// The default inputs are the run as the module makes it: names ending in
// ".jpg" as the host's own suffix test sees them, a source folder listed
// alone, each image named by its file name, in the listing's order, the
// mapping log emptied, every image copied. A run with the default inputs
// makes exactly the host calls it always made.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "names.hpp"

namespace varnolt::job {

// The order in which the selected images are taken.
enum class Order : unsigned char {
    listing,  // the folder's listing or the list file's, as they come
    name,     // by folder, then by name (bytes)
    time,     // by folder, then by modification time, then by name
};

struct Inputs {
    // -e: the name endings taken instead of ".jpg"; empty: ".jpg".
    std::vector<std::string> extensions;
    // -i: endings match in any ASCII letter case.
    bool ignore_case = false;
    // -r: a source folder is listed with its subfolders, and each image is
    // named (in the mapping log and on its progress line) by its path
    // below the source folder, so that two IMG_0001.JPG stay apart.
    bool recursive = false;
    // --sort.
    Order order = Order::listing;
    // -a: the mapping log keeps its lines and gets this run's after them.
    bool append = false;
    // -u: an image whose name is in the mapping log already, with a copy
    // in the destination that has the same bytes, is skipped.
    bool update = false;

    // Whether the host's own ".jpg" test selects, as in the module's run.
    bool own_suffix_test() const { return extensions.empty() && !ignore_case; }
    // Whether the selection's list is reworked after it is made.
    bool reworks_selection() const { return order != Order::listing || update; }
    // The endings a name is tested against.
    std::vector<std::string> endings() const {
        return extensions.empty() ? std::vector<std::string>{std::string(text_of(Text::jpg))} : extensions;
    }
};

// What a run with inputs tells the command.
struct Outcome {
    // With -u: each image skipped, as its name in the mapping log, and the
    // copy that holds its bytes already.
    struct Skipped {
        std::string name;
        std::string copy;
    };
    std::vector<Skipped> skipped;
};

// ASCII letters to lower case, the rest as it is.
constexpr char fold_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` ends in `ending`, in any letter case when `ignore_case`.
inline bool ends_in(std::string_view name, std::string_view ending, bool ignore_case) {
    if (name.size() < ending.size()) return false;
    const auto tail = name.substr(name.size() - ending.size());
    if (!ignore_case) return tail == ending;
    return std::equal(tail.begin(), tail.end(), ending.begin(), ending.end(),
                      [](char a, char b) { return fold_case(a) == fold_case(b); });
}

// Whether the selection takes `name` (a folder entry or a list-file path).
inline bool takes(const Inputs& in, std::string_view name) {
    const auto endings = in.endings();
    return std::any_of(endings.begin(), endings.end(),
                       [&](const std::string& e) { return ends_in(name, e, in.ignore_case); });
}

// A mapping line read back: its first column as written (the name padded
// to the name column) and the copy's name.
struct LoggedCopy {
    std::string column;
    std::string copy;
};

// Whether `copy` has the form of a copy's name: the run's `prefix`, 8
// hexadecimal digits, then an extension (a dot and no path separator).
inline bool is_copy_name(std::string_view copy, std::string_view prefix) {
    if (!copy.starts_with(prefix)) return false;
    copy.remove_prefix(prefix.size());
    if (copy.size() < 8) return false;
    for (const char c : copy.substr(0, 8)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    const auto ext = copy.substr(8);
    return ext.empty() || (ext.front() == '.' && ext.find_first_of("/\\") == std::string_view::npos);
}

// Reads a mapping log's line back. The line is the first column, " -> ",
// then the copy's name (is_copy_name), then its line end. Names may hold
// " -> " themselves, so the copy's name is what follows the last " -> "
// followed by the prefix. A name with trailing spaces, once padded, reads
// as the same column as the name without them; matching compares whole
// columns, so each logged copy still serves only one image. False for a
// line that is no mapping line of this prefix (such as a last one cut short
// inside the copy's name, or one naming a file outside the destination).
inline bool read_mapping_line(std::string_view line, std::string_view prefix, LoggedCopy& out) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string separator = " -> " + std::string(prefix);
    const auto at = line.rfind(separator);
    if (at == std::string_view::npos || at < kNameColumn || !is_copy_name(line.substr(at + 4), prefix)) return false;
    out.column = std::string(line.substr(0, at));
    out.copy = std::string(line.substr(at + 4));
    return true;
}

// Sort key parts for --sort: the image's folder and name (bytes), and its
// modification time.
struct SortKey {
    std::string folder;
    std::string name;
    std::int64_t mtime = 0;
    std::size_t position = 0;
};

inline bool sorts_before(const SortKey& a, const SortKey& b, Order order) {
    if (a.folder != b.folder) return a.folder < b.folder;
    if (order == Order::time && a.mtime != b.mtime) return a.mtime < b.mtime;
    return a.name < b.name;
}

}  // namespace varnolt::job
