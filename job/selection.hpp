// Source selection: turns the first argument into the ordered list of
// source image paths, `paths`.
//
// A source that is an existing regular file is a list file, one path per
// line; anything else is taken as a folder whose entries are scanned. Only
// names ending in ".jpg" are taken, in either mode, unless the inputs name
// other endings. The inputs' `list` may have the list read from standard
// input instead, or its entries end in NUL bytes. With -r, `labels` holds
// each selected image's path below the source folder, the name it goes by;
// the command's steps rework the list once it is made (update.hpp).
#pragma once

#include "failure.hpp"
#include "host.hpp"
#include "inputs.hpp"
#include "list_input.hpp"

namespace varnolt::job {

// Whether the selection takes the name or path `v`: the module's run asks
// the host's own suffix test; the command's inputs may name other endings.
template <Host H>
bool is_selected(H& h, const Inputs&, const typename H::Value& v) {
    return h.endswith(v, Text::jpg);
}
template <CommandHost H>
bool is_selected(H& h, const Inputs& in, const typename H::Value& v) {
    if (!in.own_suffix_test()) return takes(in, h.bytes_of(v));
    return h.endswith(v, Text::jpg);
}

// Whether the selection takes the entry `name` of a source folder (with -r
// its path below it): the command's run leaves hidden entries out unless
// asked to take them.
template <Host H>
bool is_selected_entry(H& h, const Inputs& in, const typename H::Value& name) {
    return is_selected(h, in, name);
}
template <CommandHost H>
bool is_selected_entry(H& h, const Inputs& in, const typename H::Value& name) {
    if (in.skip_hidden && is_hidden(h.bytes_of(h.split(name).second))) return false;
    return is_selected(h, in, name);
}

// A source folder's names: its entries, or with -r (a command's input) the
// paths below it, without entering the destination (returns true then).
template <Host H>
bool list_names(H& h, const Inputs&) {
    at(31, [&] { h.bind(Name::names, h.listdir(h.get(Name::from_dir))); });
    return false;
}
template <CommandHost H>
bool list_names(H& h, const Inputs& in) {
    if (!in.recursive) {
        at(31, [&] { h.bind(Name::names, h.listdir(h.get(Name::from_dir))); });
        return false;
    }
    at(31, [&] {
        h.bind(Name::labels, h.new_list());
        h.bind(Name::names, h.listdir_tree(h.get(Name::from_dir), h.get(Name::to_dir), !in.skip_hidden));
    });
    return true;
}

// Returns whether the images are named by their `labels` (-r on a folder).
template <Host H>
bool select_sources(H& h, const Inputs& in = {}) {
    const ListInput& list = in.list;
    using V = typename H::Value;
    at(22, [&] { h.bind(Name::paths, h.new_list()); });

    if (list.standard_input || at(23, [&] { return h.isfile(h.get(Name::from_dir)); })) {
        at(24, [&] { h.bind(Name::f, open_list(h, h.get(Name::from_dir), list)); });
        at(25, [&] {
            V f = h.get(Name::f);
            h.bind(Name::lines, read_list(h, f, list));
            // No later step reads the list file: close it now.
            h.close(f);
        });
        at(26, [&] {
            h.for_each(h.get(Name::lines), [&](V line) {
                h.bind(Name::line, std::move(line));
                // An entry that ended in a NUL byte is a path as it is.
                V path = at(27, [&] {
                    return list.null_terminated ? h.get(Name::line) : h.strip(h.get(Name::line), Text::newline);
                });
                if (at(27, [&] { return is_selected(h, in, path); })) {
                    at(29, [&] { h.append(h.get(Name::paths), path); });
                }
            });
        });
        return false;
    }

    // -r names each image by its path below the source folder; a list
    // file's paths are taken as they are.
    const bool tree = list_names(h, in);
    at(32, [&] {
        h.for_each(h.get(Name::names), [&](V name) {
            h.bind(Name::name, std::move(name));
            if (at(33, [&] { return is_selected_entry(h, in, h.get(Name::name)); })) {
                at(35, [&] {
                    h.append(h.get(Name::paths), h.join(h.get(Name::from_dir), h.get(Name::name)));
                    if (tree) h.append(h.get(Name::labels), h.get(Name::name));
                });
            }
        });
    });
    return tree;
}

}  // namespace varnolt::job
