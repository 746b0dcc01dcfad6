#include "nothing_selected.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <utility>

#include "host/common/error.hpp"
#include "job/inputs.hpp"

namespace varnolt::cli {

namespace {

bool ends_with_any_case(std::string_view s, std::string_view suffix) { return job::ends_in(s, suffix, true); }

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return out;
}

// Endings by how many names have them, the most first.
std::vector<std::pair<std::string, std::size_t>> by_count(const std::map<std::string, std::size_t>& endings) {
    std::vector<std::pair<std::string, std::size_t>> counts(endings.begin(), endings.end());
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return counts;
}

bool takes(const SelectedBy& by, std::string_view name) {
    return std::any_of(by.extensions.begin(), by.extensions.end(), [&](const std::string& e) {
        return by.ignore_case ? ends_with_any_case(name, e) : name.ends_with(e);
    });
}

}  // namespace

std::string left_behind(const SelectedBy& by, const std::vector<std::string>& candidates) {
    // ".jpeg" names the same kind of file as ".jpg": it is worth a word
    // when ".jpg" is taken and ".jpeg" is not.
    constexpr std::string_view kJpeg = ".jpeg";
    const auto is = [&](std::string_view ending) {
        return std::any_of(by.extensions.begin(), by.extensions.end(), [&](const std::string& e) {
            return e.size() == ending.size() && ends_with_any_case(e, ending);
        });
    };
    const bool jpeg_selected = !is(".jpg") || is(kJpeg);
    std::map<std::string, std::size_t> endings;
    bool needs_case = false, needs_jpeg = false;
    for (const auto& name : candidates) {
        if (takes(by, name)) continue;
        bool counted = false;
        if (!by.ignore_case) {
            for (const auto& ext : by.extensions) {
                if (ends_with_any_case(name, ext)) {
                    ++endings[name.substr(name.size() - ext.size())];
                    needs_case = counted = true;
                    break;
                }
            }
        }
        if (!counted && !jpeg_selected && ends_with_any_case(name, kJpeg)) {
            const auto ending = name.substr(name.size() - kJpeg.size());
            ++endings[ending];
            needs_jpeg = true;
            if (ending != kJpeg && !by.ignore_case) needs_case = true;
        }
    }
    if (endings.empty()) return {};

    std::size_t total = 0;
    std::string text;
    const auto counts = by_count(endings);
    for (std::size_t k = 0; k < counts.size(); ++k) {
        total += counts[k].second;
        if (k > 0) text += ", " + std::to_string(counts[k].second) + " in " + quoted(counts[k].first);
    }
    const bool one = total == 1;
    text = std::to_string(counts[0].second) + (counts[0].second == 1 ? " more name ends in " : " more names end in ") +
           quoted(counts[0].first) + text + "; ";
    std::string ext_list;
    if (needs_jpeg) {
        for (const auto& e : by.extensions) ext_list += e.substr(1) + ",";
        ext_list += kJpeg.substr(1);
    }
    if (needs_case && needs_jpeg) {
        text += "-i and -e " + ext_list + " take ";
    } else if (needs_case) {
        text += "-i takes ";
    } else {
        text += "-e " + ext_list + " takes ";
    }
    return text + (one ? "it" : "them");
}

std::string subfolder_hint(const SelectedBy& by, const std::vector<std::pair<std::string, std::string>>& below) {
    for (const bool any_case : {by.ignore_case, true}) {
        SelectedBy wider = by;
        wider.ignore_case = any_case;
        std::size_t count = 0;
        std::set<std::string_view> folders;
        for (const auto& [folder, name] : below) {
            if (folder.empty() || !takes(wider, name)) continue;
            ++count;
            folders.insert(folder);
        }
        if (count == 0) continue;
        return std::string(any_case && !by.ignore_case ? "-r -i" : "-r") + " would take " + std::to_string(count) +
               (count == 1 ? " image" : " images") + " in " + std::to_string(folders.size()) +
               (folders.size() == 1 ? " subfolder" : " subfolders");
    }
    return {};
}

std::string nothing_selected(const SelectedBy& by, std::string_view source, ListedIn in,
                             const std::vector<std::string>& candidates) {
    std::string text = in == ListedIn::folder  ? "no names ending in "
                       : in == ListedIn::lines ? "no lines ending in "
                                               : "no entries ending in ";
    for (std::size_t k = 0; k < by.extensions.size(); ++k) {
        if (k > 0) text += k + 1 == by.extensions.size() ? " or " : ", ";
        text += quoted(by.extensions[k]);
    }
    if (by.ignore_case) text += " (in any letter case)";
    text += " in ";
    text += source;

    // Names that a case-blind test would have taken, by their own ending.
    std::map<std::string, std::size_t> other_case;
    if (!by.ignore_case) {
        for (const auto& name : candidates) {
            for (const auto& ext : by.extensions) {
                if (ends_with_any_case(name, ext)) {
                    ++other_case[name.substr(name.size() - ext.size())];
                    break;
                }
            }
        }
    }
    const auto counts = by_count(other_case);
    for (std::size_t k = 0; k < counts.size(); ++k) {
        text += k == 0 ? " (" : ", ";
        const char* verb = k > 0 ? " in " : counts[k].second == 1 ? " ends in " : " end in ";
        text += std::to_string(counts[k].second) + verb + quoted(counts[k].first);
    }
    if (!counts.empty()) text += ")";
    return text;
}

}  // namespace varnolt::cli
