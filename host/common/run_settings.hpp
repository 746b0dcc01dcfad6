// What the command's options change in its hosts: whether progress lines
// are shown, how copies and the mapping log are written; what a run did,
// for its summary; and the recursive listing's walk that the hosts share.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnolt::common {

// How the copies and the mapping log are written.
struct WriteOptions {
    // Each copy gets its source's access and modification times.
    bool preserve_times = false;
    // Each copy reaches stable storage, with its folder entry, before the
    // copy step ends (so before its mapping line is written); the mapping
    // log and its folder do at the log's close, and so does every folder
    // that makedirs creates.
    bool sync = false;
};

struct RunSettings {
    // No progress lines.
    bool quiet = false;
    // Standard output is a terminal: a progress line shows each control
    // character of its names as '?' (printable_on_terminal).
    bool output_to_terminal = false;
    // The list is read from standard input: the mapping log must not be
    // the file behind it.
    bool list_from_standard_input = false;
    WriteOptions write;
};

// What a run copied so far.
struct RunStats {
    std::int64_t copied = 0;
    std::int64_t bytes = 0;
};

// A folder's entries for the recursive listing: each name, and whether it
// is a folder to enter (not a link to one).
struct TreeEntry {
    std::string name;
    bool folder = false;
};

// The entries of `root` and of all its subfolders that are not folders
// themselves, as paths relative to `root` joined by `separator`. Each
// folder's entries come in `list`'s order, a folder's own entries before
// those of its subfolders, each subfolder whole before the next. `list`
// lists one folder (a path `join` made) or throws the host's error.
template <class List, class Join>
std::vector<std::string> list_tree(const std::string& root, char separator, List&& list, Join&& join) {
    std::vector<std::string> names;
    // Folders still to list, relative to `root`, the next one last.
    std::vector<std::string> pending{""};
    std::vector<std::string> subfolders;
    while (!pending.empty()) {
        const std::string rel = std::move(pending.back());
        pending.pop_back();
        subfolders.clear();
        for (auto& entry : list(rel.empty() ? root : join(root, rel))) {
            std::string name = rel.empty() ? std::move(entry.name) : rel + separator + entry.name;
            (entry.folder ? subfolders : names).push_back(std::move(name));
        }
        pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                       std::make_move_iterator(subfolders.rend()));
    }
    return names;
}

}  // namespace varnolt::common
