// The warning of a run that selected nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "job/names.hpp"

namespace varnolt::cli {

// What names are selected by: the extensions taken and whether their
// letter case matters. The wording of the warning comes from here alone.
struct SelectedBy {
    std::vector<std::string> extensions{std::string(job::text_of(job::Text::jpg))};
    bool ignore_case = false;
};

// Where the candidates came from: a folder's names, a list's lines, or a
// list's NUL-terminated entries.
enum class ListedIn { folder, lines, entries };

// One line (without "varnolt: " and "\n") saying that nothing in `source`
// (a quoted path, or "standard input") was selected, with a count of the
// names that end in a selected extension in another letter case, such as
//   no names ending in ".jpg" in 'DCIM/100CANON' (12 end in ".JPG")
// `candidates` are the folder's entry names, or the list's lines without
// their line ends, or its entries.
std::string nothing_selected(const SelectedBy& by, std::string_view source, ListedIn in,
                             const std::vector<std::string>& candidates);

}  // namespace varnolt::cli
