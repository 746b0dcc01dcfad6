// The recursive listing's walk over a host's one-folder listing, for the
// hosts that list a folder by its path (the native host walks by folder
// descriptors instead: host/native/tree.hpp).
#pragma once

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "job/byte_list.hpp"

namespace varnolt::common {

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
// lists one folder (a path `join` made) or throws the host's error;
// `enter` tells whether to enter a subfolder (its path as `join` made it).
// Unless `enter_hidden`, a subfolder whose name begins with "." is not
// entered, and is listed like a file.
template <class List, class Join, class Enter>
job::ByteList list_tree(const std::string& root, char separator, List&& list, Join&& join, Enter&& enter,
                        bool enter_hidden = true) {
    job::ByteList names;
    // Folders still to list, relative to `root`, the next one last.
    std::vector<std::string> pending{""};
    std::vector<std::string> subfolders;
    while (!pending.empty()) {
        const std::string rel = std::move(pending.back());
        pending.pop_back();
        subfolders.clear();
        for (auto& entry : list(rel.empty() ? root : join(root, rel))) {
            const bool enters = entry.folder && (enter_hidden || !entry.name.starts_with('.'));
            std::string name = rel.empty() ? std::move(entry.name) : rel + separator + entry.name;
            if (!enters) {
                names.push_back(name);
            } else if (enter(join(root, name))) {
                subfolders.push_back(std::move(name));
            }
        }
        pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                       std::make_move_iterator(subfolders.rend()));
    }
    return names;
}

}  // namespace varnolt::common
