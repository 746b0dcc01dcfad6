// The warnings about what a run's selection left: nothing selected, or
// names left behind that another letter case or ".jpeg" would have taken.
#pragma once

#include <string>
#include <string_view>
#include <utility>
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

// What -r would take where a folder run selected nothing: `below` are the
// entries of SRC's subfolders as (folder below SRC, name), of which those
// the selection takes count, or else those it takes in any letter case. A
// clause such as
//   -r would take 12 images in 2 subfolders
//   -r -i would take 1 image in 1 subfolder
// or empty when there are none.
std::string subfolder_hint(const SelectedBy& by, const std::vector<std::pair<std::string, std::string>>& below);

// One line (without "varnolt: " and "\n") about the `candidates` a run that
// selected something left behind although they end in a selected extension
// in another letter case, or in ".jpeg" (in any case), with the options
// that take them, such as
//   4 more names end in ".JPG", 1 in ".jpeg"; -i and -e jpg,jpeg take them
// Empty when there are none.
std::string left_behind(const SelectedBy& by, const std::vector<std::string>& candidates);

}  // namespace varnolt::cli
