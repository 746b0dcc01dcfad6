// The names -i and -e take from one folder, as cases both platforms'
// command suites run: the folder's names and, per set of options, the
// names the run copies.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace varnolt::test {

inline const std::vector<std::string> kMixedEndings = {"a.jpg", "b.JPG", "c.jpeg", "d.Jpg", "notes.txt", "e.jpg.txt"};

struct SelectionCase {
    std::vector<std::string> options;
    std::set<std::string> taken;
};

inline const std::vector<SelectionCase> kSelectionCases = {
    {{}, {"a.jpg"}},
    {{"-i"}, {"a.jpg", "b.JPG", "d.Jpg"}},
    {{"--ignore-case"}, {"a.jpg", "b.JPG", "d.Jpg"}},
    {{"-e", ".jpeg"}, {"c.jpeg"}},
    {{"--ext=jpeg", "-e", ".jpg"}, {"a.jpg", "c.jpeg"}},
    {{"-e", ".JPG"}, {"b.JPG"}},
    {{"-i", "-e", ".jpeg", "-e", "jpg"}, {"a.jpg", "b.JPG", "c.jpeg", "d.Jpg"}},
    {{"-e", "txt"}, {"notes.txt", "e.jpg.txt"}},
};

}  // namespace varnolt::test
