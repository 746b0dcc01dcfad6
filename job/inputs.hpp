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
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "list_input.hpp"
#include "names.hpp"

namespace varnolt::job {

// The length of a file name's stem: up to its first dot, leading dots
// being part of the name (as for an extension: ".hidden.jpg" has the stem
// ".hidden"). The rest of the name, from that dot on, is what each copy
// keeps.
inline std::size_t stem_length(std::string_view name) {
    const auto start = name.find_first_not_of('.');
    if (start == std::string_view::npos) return name.size();
    const auto dot = name.find('.', start);
    return dot == std::string_view::npos ? name.size() : dot;
}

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
    // --checksum: -u compares every byte of an image and its copy, not
    // their sizes, times and first and last blocks (host.hpp, Compare).
    bool every_byte = false;
    // '-' as SRC and -0: how a list run reads its list.
    ListInput list;
    // --keep-going: an image whose own steps fail (39 to 48) is left out
    // and the run goes on with the next; the failure goes to
    // Outcome::failed. A failure that every later image would meet too
    // (an interruption, a full or read-only destination: the host's
    // ends_every_copy), or one of the mapping log or the progress output
    // (50, 51), still ends the run.
    bool keep_going = false;
    // --pairs: the selected files of one folder that share a stem (a raw file,
    // its JPEG and their sidecars) are one group, copied one after the
    // other under one drawn stem (groups.hpp).
    bool group = false;
    // The command's run: names beginning with "." in a source folder (files
    // and, with -r, folders) are left out, unless --hidden.
    bool skip_hidden = false;
    // The command's run: one that makes no copy leaves no trace, neither
    // the mapping log nor the folders it made for it.
    bool leave_no_trace = false;

    // Whether the host's own ".jpg" test selects, as in the module's run.
    bool own_suffix_test() const { return extensions.empty() && !ignore_case && !skip_hidden; }
    // Whether the selection's list is reworked after it is made.
    bool reworks_selection() const { return order != Order::listing || update; }
    // The endings a name is tested against.
    std::vector<std::string> endings() const {
        return extensions.empty() ? std::vector<std::string>{std::string(text_of(Text::jpg))} : extensions;
    }
};

// What a run with inputs tells the command.
struct Outcome {
    // With -u: how many images were skipped, their copy being there
    // already; and when `list_skipped` (a dry run's account) or with
    // --pairs (its groups join their logged stems) each of them,
    // as its name in the mapping log, with the copy that holds its bytes.
    struct Skipped {
        std::string name;
        std::string copy;
        // The image's path, as the selection took it.
        std::string path;
    };
    std::size_t already_there = 0;
    bool list_skipped = false;
    std::vector<Skipped> skipped;
    // With keep_going: the images left out after a failure, and what is
    // told of each as it happens (the run goes on when it returns).
    std::size_t failed = 0;
    std::function<void(const RunFailure&)> on_failure;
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

// Whether an entry named `name` (the last part of its path) is hidden: it
// begins with ".".
inline bool is_hidden(std::string_view name) { return name.starts_with('.'); }

// Whether the selection takes `name` (a folder entry or a list-file path).
inline bool takes(const Inputs& in, std::string_view name) {
    if (in.extensions.empty()) return ends_in(name, text_of(Text::jpg), in.ignore_case);
    return std::any_of(in.extensions.begin(), in.extensions.end(),
                       [&](const std::string& e) { return ends_in(name, e, in.ignore_case); });
}

}  // namespace varnolt::job
