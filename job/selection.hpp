// Source selection: turns the first argument into the ordered list of
// source image paths, `paths`.
//
// A source that is an existing regular file is a list file, one path per
// line; anything else is taken as a folder whose entries are scanned. Only
// names ending in ".jpg" are taken, in either mode. `list` may have the
// list read from standard input instead, or its entries end in NUL bytes.
#pragma once

#include "failure.hpp"
#include "host.hpp"
#include "list_input.hpp"

namespace varnolt::job {

template <Host H>
void select_sources(H& h, const ListInput& list = {}) {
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
                if (at(27, [&] { return h.endswith(path, Text::jpg); })) {
                    at(29, [&] { h.append(h.get(Name::paths), path); });
                }
            });
        });
        return;
    }

    at(31, [&] { h.bind(Name::names, h.listdir(h.get(Name::from_dir))); });
    at(32, [&] {
        h.for_each(h.get(Name::names), [&](V name) {
            h.bind(Name::name, std::move(name));
            if (at(33, [&] { return h.endswith(h.get(Name::name), Text::jpg); })) {
                at(35, [&] {
                    h.append(h.get(Name::paths), h.join(h.get(Name::from_dir), h.get(Name::name)));
                });
            }
        });
    });
}

}  // namespace varnolt::job
