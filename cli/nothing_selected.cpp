#include "nothing_selected.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <utility>

#include "host/common/error.hpp"

namespace varnolt::cli {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_any_case(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return lower(a) == lower(b); });
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return out;
}

}  // namespace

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
    std::vector<std::pair<std::string, std::size_t>> counts(other_case.begin(), other_case.end());
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t k = 0; k < counts.size(); ++k) {
        text += k == 0 ? " (" : ", ";
        const char* verb = k > 0 ? " in " : counts[k].second == 1 ? " ends in " : " end in ";
        text += std::to_string(counts[k].second) + verb + quoted(counts[k].first);
    }
    if (!counts.empty()) text += ")";
    return text;
}

}  // namespace varnolt::cli
