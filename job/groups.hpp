// Groups of companions, for --pairs: the selected files of one folder whose
// names share a stem (the name up to its first dot) are one group, such as
// a raw file, its JPEG and their sidecars (IMG_0010.CR2, IMG_0010.JPG,
// IMG_0010.CR2.xmp). A group's members are taken one after the other, where
// its first member was, and are named by one stem: prefix + the group's 8
// hexadecimal digits + the rest of each member's own name from its stem's
// end (trip_0bce1024.CR2.xmp). With -u a group takes the stem of a member's
// copy found there already. A host that is no command host (the module's)
// groups nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "failure.hpp"
#include "host.hpp"
#include "inputs.hpp"
#include "update.hpp"

namespace varnolt::job {

// The run's groups, position by position of the selection once grouped.
struct Groups {
    struct Group {
        // The first member's stem as it is written, shown by a dry run.
        std::string source_stem;
        // With -u: the copy of a member found there already, whose stem the
        // group takes when its members' names with it are free; or empty.
        std::string logged;
        // Whether a dry run shows the group: it has more than one member in
        // this run, or a logged copy to join.
        bool shown = false;
        // The 8 hexadecimal digits of the group, once its first member is
        // named; empty before. `joined`: they are the logged copy's.
        std::string stem;
        bool joined = false;
        // The group's members, as positions of the selection.
        std::size_t first = 0, size = 0;
    };
    std::vector<Group> groups;
    // Each position's group, and the rest of its file name after the stem.
    std::vector<std::size_t> group_of;
    std::vector<std::string> rests;
};

// The module's run has no groups.
template <Host H>
Groups group_selection(H&, const Inputs&, bool, const Outcome&) {
    return {};
}

// With --pairs, the selection regrouped: each group's members one after the
// other, in their order, where the first of them was. `labelled`: the
// selection named its images in `labels`; `outcome`: the images -u found
// there already, whose copies give their groups a stem.
template <CommandHost H>
Groups group_selection(H& h, const Inputs& in, bool labelled, const Outcome& outcome) {
    using V = typename H::Value;
    Groups out;
    if (!in.group) return out;
    at(kReworkLine, [&] {
        std::vector<std::string> paths, labels;
        h.for_each(h.get(Name::paths), [&](V p) { paths.emplace_back(h.bytes_of(p)); });
        if (labelled) h.for_each(h.get(Name::labels), [&](V l) { labels.emplace_back(h.bytes_of(l)); });

        // A group's key: the file's folder as the path gives it ("" is "."),
        // and its stem, in either letter case with -i.
        struct Parts {
            std::string key, stem, rest;
        };
        const auto parts_of = [&](const std::string& path) {
            auto [folder_value, name_value] = h.split(h.value_of(path));
            std::string folder(h.bytes_of(folder_value));
            const std::string name(h.bytes_of(name_value));
            if (folder.empty()) folder = ".";
            Parts p;
            p.stem = name.substr(0, stem_length(name));
            p.rest = name.substr(p.stem.size());
            std::string stem = p.stem;
            if (in.ignore_case) {
                for (char& c : stem) c = fold_case(c);
            }
            // The folder's length first keeps every key apart.
            p.key = std::to_string(folder.size()) + ":" + folder + stem;
            return p;
        };

        std::unordered_map<std::string, std::size_t> by_key;
        std::vector<std::vector<std::size_t>> members;
        std::vector<std::string> rest_of(paths.size());
        for (std::size_t k = 0; k < paths.size(); ++k) {
            Parts p = parts_of(paths[k]);
            rest_of[k] = std::move(p.rest);
            const auto [it, added] = by_key.emplace(std::move(p.key), members.size());
            if (added) {
                members.emplace_back();
                out.groups.push_back({});
                out.groups.back().source_stem = std::move(p.stem);
            }
            members[it->second].push_back(k);
        }
        // The stem of the first member found there already, in the run's
        // order, is its group's.
        for (const auto& s : outcome.skipped) {
            const auto it = by_key.find(parts_of(s.path).key);
            if (it != by_key.end() && out.groups[it->second].logged.empty()) out.groups[it->second].logged = s.copy;
        }

        V new_paths = h.new_list();
        V new_labels = h.new_list();
        for (std::size_t g = 0; g < members.size(); ++g) {
            auto& group = out.groups[g];
            group.first = out.group_of.size();
            group.size = members[g].size();
            group.shown = group.size > 1 || !group.logged.empty();
            for (const std::size_t k : members[g]) {
                out.group_of.push_back(g);
                out.rests.push_back(std::move(rest_of[k]));
                h.append(new_paths, h.value_of(paths[k]));
                if (labelled) h.append(new_labels, h.value_of(labels[k]));
            }
        }
        h.bind(Name::paths, std::move(new_paths));
        if (labelled) h.bind(Name::labels, std::move(new_labels));
    });
    return out;
}

}  // namespace varnolt::job
