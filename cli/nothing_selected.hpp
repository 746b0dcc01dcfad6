// The warnings about what a run's selection left: nothing selected, or
// names left behind that another letter case or ".jpeg" would have taken.
#pragma once

#include <cstddef>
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
// entries of SRC's subfolders as (folder below SRC, name), of which the
// images a camera leaves count (those ending in a selected extension in
// any letter case, or in ".jpeg" where ".jpg" is selected), with the
// fewest options that take them all. A clause such as
//   -r would take 12 images in 2 subfolders
//   -r -i -e jpg,jpeg would take 1 image in 1 subfolder
// or empty when there are none.
std::string subfolder_hint(const SelectedBy& by, const std::vector<std::pair<std::string, std::string>>& below);

// One line (without "varnolt: " and "\n") about the `candidates` a run that
// selected something left behind although they end in a selected extension
// in another letter case, or in ".jpeg" (in any case), and about the images
// in the subfolders of a folder run without -r (`below`, as for
// subfolder_hint), with the fewest options that take them, such as
//   4 more names end in ".JPG", 1 in ".jpeg"; -i and -e jpg,jpeg take them
//   12 more images in 2 subfolders; -r and -i take them
// Empty when there are none.
std::string left_behind(const SelectedBy& by, const std::vector<std::string>& candidates,
                        const std::vector<std::pair<std::string, std::string>>& below = {});

// One line about the camera's raw files (".CR2", ".NEF", ...) among
// `names` that a run without -e left behind, such as
//   350 raw files (".CR2") left behind; -e jpg,CR2 takes them too
// Empty when there are none.
std::string raw_left_behind(const SelectedBy& by, const std::vector<std::string>& names);

// "1 hidden folder and 2 hidden images left out (--hidden takes them)", or
// empty when nothing hidden was left out.
std::string hidden_left_out(std::size_t images, std::size_t folders);

// The warning that the source folder (`source`, quoted) holds a mapping
// log (`log`, quoted), as an earlier run's destination does.
std::string looks_like_destination(std::string_view source, std::string_view log);

}  // namespace varnolt::cli
