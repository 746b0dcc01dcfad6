// The names -i and -e take from one folder, as cases both platforms'
// command suites run: the folder's names and, per set of options, the
// names the run copies and the warning about those it leaves behind.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace varnolt::test {

inline const std::vector<std::string> kMixedEndings = {"a.jpg", "b.JPG", "c.jpeg", "d.Jpg", "notes.txt", "e.jpg.txt"};

struct SelectionCase {
    std::vector<std::string> options;
    std::set<std::string> taken;
    // Standard error: the left-behind warning, or nothing.
    std::string err;
};

inline const std::vector<SelectionCase> kSelectionCases = {
    {{},
     {"a.jpg"},
     "varnolt: 1 more name ends in \".JPG\", 1 in \".Jpg\", 1 in \".jpeg\"; -i and -e jpg,jpeg take them\n"},
    {{"-i"}, {"a.jpg", "b.JPG", "d.Jpg"}, "varnolt: 1 more name ends in \".jpeg\"; -e jpg,jpeg takes it\n"},
    {{"--ignore-case"}, {"a.jpg", "b.JPG", "d.Jpg"}, "varnolt: 1 more name ends in \".jpeg\"; -e jpg,jpeg takes it\n"},
    {{"-e", ".jpeg"}, {"c.jpeg"}, ""},
    {{"--ext=jpeg", "-e", ".jpg"},
     {"a.jpg", "c.jpeg"},
     "varnolt: 1 more name ends in \".JPG\", 1 in \".Jpg\"; -i takes them\n"},
    {{"-e", "jpg,jpeg"}, {"a.jpg", "c.jpeg"}, "varnolt: 1 more name ends in \".JPG\", 1 in \".Jpg\"; -i takes them\n"},
    {{"-e", ".JPG"},
     {"b.JPG"},
     "varnolt: 1 more name ends in \".Jpg\", 1 in \".jpeg\", 1 in \".jpg\"; -i and -e JPG,jpeg take them\n"},
    {{"-i", "-e", ".jpeg", "-e", "jpg"}, {"a.jpg", "b.JPG", "c.jpeg", "d.Jpg"}, ""},
    {{"-ie", "jpg,.jpeg"}, {"a.jpg", "b.JPG", "c.jpeg", "d.Jpg"}, ""},
    {{"-e", "txt"}, {"notes.txt", "e.jpg.txt"}, ""},
};

}  // namespace varnolt::test
