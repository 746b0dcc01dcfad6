#include "nothing_selected.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "cli/report.hpp"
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
    // The map hands over its endings in byte order and a stable sort keeps that order among equal
    // counts, so .JPG comes before .Jpg when both have 2.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return counts;
}

bool takes(const SelectedBy& by, std::string_view name) {
    return std::any_of(by.extensions.begin(), by.extensions.end(), [&](const std::string& e) {
        return by.ignore_case ? ends_with_any_case(name, e) : name.ends_with(e);
    });
}

// The endings of the common raw formats of cameras, in lower case.
constexpr std::string_view kRawEndings[] = {".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw", ".srf", ".sr2", ".raf",
                                            ".orf", ".rw2", ".pef", ".ptx", ".dng", ".srw", ".x3f", ".3fr", ".fff",
                                            ".iiq", ".rwl", ".erf", ".kdc", ".dcr", ".mrw", ".mef", ".mos"};

// What a camera image needs beyond the selection: a name that ends, in
// any letter case, in a selected extension, or in ".jpeg" where ".jpg" is
// selected (and ".jpeg" is not).
struct Needs {
    std::string ending;  // the name's own ending; empty when it is taken
    bool ignore_case = false;
    bool jpeg = false;
};

bool selects(const SelectedBy& by, std::string_view ending) {
    return std::any_of(by.extensions.begin(), by.extensions.end(), [&](const std::string& e) {
        return e.size() == ending.size() && ends_with_any_case(e, ending);
    });
}

std::optional<Needs> camera_image(const SelectedBy& by, std::string_view name) {
    if (takes(by, name)) return Needs{};
    if (!by.ignore_case) {
        for (const auto& ext : by.extensions) {
            if (ends_with_any_case(name, ext)) return Needs{std::string(name.substr(name.size() - ext.size())), true};
        }
    }
    constexpr std::string_view kJpeg = ".jpeg";
    const bool jpeg_selected = !selects(by, ".jpg") || selects(by, kJpeg);
    if (!jpeg_selected && ends_with_any_case(name, kJpeg)) {
        std::string ending(name.substr(name.size() - kJpeg.size()));
        const bool other_case = ending != kJpeg && !by.ignore_case;
        return Needs{std::move(ending), other_case, true};
    }
    return std::nullopt;
}

// The options that take what `needs` asks beyond the selection `by`:
// "-r", "-i", "-e jpg,jpeg".
std::vector<std::string> options_for(const SelectedBy& by, bool recursive, const Needs& needs) {
    std::vector<std::string> options;
    if (recursive) options.emplace_back("-r");
    if (needs.ignore_case) options.emplace_back("-i");
    if (needs.jpeg) {
        std::string list = "-e ";
        for (const auto& e : by.extensions) list += e.substr(1) + ",";
        options.push_back(list + "jpeg");
    }
    return options;
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k > 0) text += k + 1 == words.size() ? " and " : ", ";
        text += words[k];
    }
    return text;
}

std::string counted(std::size_t n, const char* one, const char* many) {
    return count_text(static_cast<std::int64_t>(n)) + " " + (n == 1 ? one : many);
}

// The images a camera left in SRC's subfolders (`below`, as for
// subfolder_hint): how many, in which folders, and what they need.
struct InSubfolders {
    std::size_t count = 0;
    std::set<std::string_view> folders;
    Needs needs;
};
InSubfolders in_subfolders(const SelectedBy& by, const std::vector<std::pair<std::string, std::string>>& below) {
    InSubfolders found;
    for (const auto& [folder, name] : below) {
        if (folder.empty()) continue;
        const auto image = camera_image(by, name);
        if (!image) continue;
        ++found.count;
        found.folders.insert(folder);
        found.needs.ignore_case |= image->ignore_case;
        found.needs.jpeg |= image->jpeg;
    }
    return found;
}

}  // namespace

std::string left_behind(const SelectedBy& by, const std::vector<std::string>& candidates,
                        const std::vector<std::pair<std::string, std::string>>& below) {
    std::map<std::string, std::size_t> endings;
    Needs needs;
    for (const auto& name : candidates) {
        const auto image = camera_image(by, name);
        if (!image || image->ending.empty()) continue;
        ++endings[image->ending];
        needs.ignore_case |= image->ignore_case;
        needs.jpeg |= image->jpeg;
    }
    // The images of the subfolders, which -r takes with what they need.
    const InSubfolders sub = in_subfolders(by, below);
    const std::size_t in_subfolders = sub.count;
    needs.ignore_case |= sub.needs.ignore_case;
    needs.jpeg |= sub.needs.jpeg;
    if (endings.empty() && in_subfolders == 0) return {};

    std::size_t total = in_subfolders;
    std::string text;
    const auto counts = by_count(endings);
    for (std::size_t k = 0; k < counts.size(); ++k) {
        total += counts[k].second;
        if (k > 0) text += ", " + std::to_string(counts[k].second) + " in " + quoted(counts[k].first);
    }
    if (!counts.empty()) {
        text = std::to_string(counts[0].second) +
               (counts[0].second == 1 ? " more name ends in " : " more names end in ") + quoted(counts[0].first) +
               text;
    }
    if (in_subfolders > 0) {
        text += (counts.empty() ? "" : ", and ") + counted(in_subfolders, "more image", "more images") + " in " +
                counted(sub.folders.size(), "subfolder", "subfolders");
    }
    const auto options = options_for(by, in_subfolders > 0, needs);
    return text + "; " + listed(options) + (options.size() == 1 ? " takes " : " take ") + (total == 1 ? "it" : "them");
}

std::string subfolder_hint(const SelectedBy& by, const std::vector<std::pair<std::string, std::string>>& below) {
    const InSubfolders sub = in_subfolders(by, below);
    if (sub.count == 0) return {};
    std::string options;
    for (const auto& o : options_for(by, true, sub.needs)) options += (options.empty() ? "" : " ") + o;
    return options + " would take " + counted(sub.count, "image", "images") + " in " +
           counted(sub.folders.size(), "subfolder", "subfolders");
}

std::string raw_left_behind(const SelectedBy& by, const std::vector<std::string>& names) {
    std::map<std::string, std::size_t> endings;
    for (const auto& name : names) {
        for (const auto raw : kRawEndings) {
            if (ends_with_any_case(name, raw)) {
                ++endings[by.ignore_case ? std::string(raw) : name.substr(name.size() - raw.size())];
                break;
            }
        }
    }
    if (endings.empty()) return {};
    std::size_t total = 0;
    std::string kinds, list = "-e ";
    for (const auto& e : by.extensions) list += e.substr(1) + ",";
    const auto counts = by_count(endings);
    for (std::size_t k = 0; k < counts.size(); ++k) {
        total += counts[k].second;
        kinds += (k > 0 ? ", " : "") + quoted(counts[k].first);
        list += (k > 0 ? "," : "") + counts[k].first.substr(1);
    }
    return counted(total, "raw file", "raw files") + " (" + kinds + ") left behind; " + list + " takes " +
           (total == 1 ? "it" : "them") + " too";
}

std::string hidden_left_out(std::size_t images, std::size_t folders) {
    if (images == 0 && folders == 0) return {};
    std::vector<std::string> parts;
    if (folders > 0) parts.push_back(counted(folders, "hidden folder", "hidden folders"));
    if (images > 0) parts.push_back(counted(images, "hidden image", "hidden images"));
    return listed(parts) + " left out (--hidden takes " + (images + folders == 1 ? "it" : "them") + ")";
}

std::string looks_like_destination(std::string_view source, std::string_view log) {
    return std::string(source) + " holds the mapping log " + std::string(log) +
           ": it looks like the destination of an earlier import (are SRC and DST swapped?)";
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
