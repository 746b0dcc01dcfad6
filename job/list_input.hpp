// How a list run reads its list: from the file SRC names or from standard
// input, with entries that end at a line end or at a NUL byte. The default
// is the list file with one path per line.
#pragma once

#include <concepts>
#include <stdexcept>

#include "host.hpp"

namespace varnolt::job {

struct ListInput {
    // The list is the standard input's; SRC names no file.
    bool standard_input = false;
    // Entries end in a NUL byte and keep every other byte, line ends too.
    bool null_terminated = false;

    bool is_default() const { return !standard_input && !null_terminated; }
};

// A host that reads such lists: the standard input opened as a list file,
// and every entry of an open list file, each without its NUL byte.
template <class H>
concept ListHost = Host<H> && requires(H& h, const typename H::Value& cv) {
    { h.open_standard_input() } -> std::same_as<typename H::Value>;
    { h.read_entries(cv) } -> std::same_as<typename H::Value>;
};

// The list file opened as `list` says: the file at `path`, or the standard
// input.
template <Host H>
typename H::Value open_list(H& h, const typename H::Value& path, const ListInput& list) {
    if constexpr (ListHost<H>) {
        if (list.standard_input) return h.open_standard_input();
    }
    if (list.standard_input) throw std::logic_error("this host reads no list from standard input");
    return h.open(path, Text::read_mode);
}

// The entries of the open list file `f`: its lines, each with its line
// end, or the entries up to each NUL byte.
template <Host H>
typename H::Value read_list(H& h, const typename H::Value& f, const ListInput& list) {
    if constexpr (ListHost<H>) {
        if (list.null_terminated) return h.read_entries(f);
    }
    if (list.null_terminated) throw std::logic_error("this host reads no NUL-terminated lists");
    return h.readlines(f);
}

}  // namespace varnolt::job
