// The warnings about what a run's selection left: nothing selected, or
// names left behind that another letter case or ".jpeg" would have taken.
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

// One line (without "varnolt: " and "\n") saying that nothing in `source`
// was selected, with a count of the names that end in a selected extension
// in another letter case, such as
//   no names ending in ".jpg" in 'DCIM/100CANON' (12 end in ".JPG")
// `candidates` are the folder's entry names, or the list file's lines
// without their line ends when `list_file` is set.
std::string nothing_selected(const SelectedBy& by, std::string_view source, bool list_file,
                             const std::vector<std::string>& candidates);

// One line (without "varnolt: " and "\n") about the `candidates` a run that
// selected something left behind although they end in a selected extension
// in another letter case, or in ".jpeg" (in any case), with the options
// that take them, such as
//   4 more names end in ".JPG", 1 in ".jpeg"; -i and -e jpg,jpeg take them
// Empty when there are none.
std::string left_behind(const SelectedBy& by, const std::vector<std::string>& candidates);

}  // namespace varnolt::cli
