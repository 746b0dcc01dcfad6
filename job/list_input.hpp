// How a list run reads its list: from the file SRC names or from standard
// input, with entries that end at a line end or at a NUL byte. The default
// is the list file with one path per line.
#pragma once

#include "host.hpp"

namespace varnolt::job {

struct ListInput {
    // The list is the standard input's; SRC names no file.
    bool standard_input = false;
    // Entries end in a NUL byte and keep every other byte, line ends too.
    bool null_terminated = false;

    bool is_default() const { return !standard_input && !null_terminated; }
};

// The list file opened as `list` says: the file at `path`, or (for a
// command host) the standard input. The module's run reads its list file
// only; a host that reads lists otherwise is a command host (host.hpp).
template <Host H>
typename H::Value open_list(H& h, const typename H::Value& path, const ListInput&) {
    return h.open(path, Text::read_mode);
}
template <CommandHost H>
typename H::Value open_list(H& h, const typename H::Value& path, const ListInput& list) {
    if (list.standard_input) return h.open_standard_input();
    return h.open(path, Text::read_mode);
}

// The entries of the open list file `f`: its lines, each with its line
// end, or (for a command host) the entries up to each NUL byte.
template <Host H>
typename H::Value read_list(H& h, const typename H::Value& f, const ListInput&) {
    return h.readlines(f);
}
template <CommandHost H>
typename H::Value read_list(H& h, const typename H::Value& f, const ListInput& list) {
    if (list.null_terminated) return h.read_entries(f);
    return h.readlines(f);
}

}  // namespace varnolt::job
