// Image transfer: one selected image gets a short name made from a fresh
// version-1 UUID, is copied under it into the destination folder, and is
// recorded in the mapping log and on the progress output. With --pairs the
// members of one group share the stem drawn for the first (groups.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "failure.hpp"
#include "groups.hpp"
#include "host.hpp"

namespace varnolt::job {

// The last step of an image whose failure leaves nothing behind: up to
// the copy, no file, no line and no output are the image's yet.
inline constexpr int kCopyLine = 48;

// Reported line of the progress output; a host that buffers its standard
// output reports a late write error there too.
inline constexpr int kProgressLine = 51;

// How many short names one image may try before the run gives up. Names
// collide only when an earlier copy holds the same name, so a second draw
// practically always finds a free one.
inline constexpr int kNameAttempts = 100;

namespace detail {

// A host that reuses the buffers of values let go takes back one the run
// no longer needs; any other lets it go by itself.
template <Host H>
void let_go(H& h, typename H::Value&& v) {
    if constexpr (requires { h.recycle(std::move(v)); }) h.recycle(std::move(v));
}

// Whether a progress line would be shown: a host that can tell saves the
// run making one it drops (the command's -q).
template <Host H>
bool prints_lines(const H& h) {
    if constexpr (requires { h.prints_lines(); }) {
        return h.prints_lines();
    } else {
        return true;
    }
}

// The image at position `i`, and the name it goes by: the entry of
// `labels` when `labelled`, else its file name.
template <Host H>
void take_image(H& h, bool labelled) {
    at(39, [&] { h.bind(Name::from_file, h.item(h.get(Name::paths), h.get(Name::i))); });
    if (labelled) {
        at(40, [&] { h.bind(Name::name, h.item(h.get(Name::labels), h.get(Name::i))); });
    } else {
        at(40, [&] {
            auto [folder, name] = h.split(h.get(Name::from_file));
            h.bind(Name::name, std::move(name));
            let_go(h, std::move(folder));
        });
    }
}

// `to_name` and `to_file` from `to_name` as the stem and `ext` gave it:
// the prefix put in front, the destination folder joined.
template <Host H>
void finish_name(H& h) {
    if (at(44, [&] { return !h.is_none(h.get(Name::prefix)); })) {
        at(45, [&] { h.bind(Name::to_name, h.concat(h.get(Name::prefix), h.get(Name::to_name))); });
    }
    at(47, [&] { h.bind(Name::to_file, h.join(h.get(Name::to_dir), h.get(Name::to_name))); });
}

// A copy never replaces what is already there: while the short name is
// taken, draw a new UUID and with it a new short name.
template <Host H>
void copy_under_new_name(H& h) {
    for (int attempt = 1;; ++attempt) {
        at(42, [&] { h.bind(Name::to_name, h.concat(h.head8(h.uuid_text()), h.get(Name::ext))); });
        finish_name(h);
        const bool last = attempt == kNameAttempts;
        if (at(kCopyLine, [&] { return h.copy_new(h.get(Name::from_file), h.get(Name::to_file), last); })) {
            break;
        }
    }
}

// The mapping line and the progress line of the copy made.
template <Host H>
void record_copy(H& h) {
    // The log lists exactly the copies made: a copy whose mapping line
    // cannot be written is removed again.
    at(50, [&] {
        try {
            h.write(h.get(Name::rename_file), h.format(Text::mapping_format, h.get(Name::name), h.get(Name::to_name)));
        } catch (...) {
            h.remove_quietly(Name::to_file);
            throw;
        }
    });
    at(kProgressLine, [&] {
        if (!prints_lines(h)) return;
        h.print_line(h.format(Text::progress_format, h.plus_one(h.get(Name::i)), h.get(Name::num), h.get(Name::name),
                              h.get(Name::to_name)));
    });
}

// The stem of `group`, named when its first member comes: the logged
// copy's when every member's name with it is free, else one drawn afresh
// until every member's name with it is free (the last attempt is kept
// whatever it finds: a member whose name is taken then draws its own).
template <CommandHost H>
void name_group(H& h, Groups::Group& group, const Groups& groups) {
    using V = typename H::Value;
    const auto all_free = [&](const std::string& stem) {
        return at(47, [&] {
            const V prefix = h.get(Name::prefix);
            const V to_dir = h.get(Name::to_dir);
            for (std::size_t k = group.first; k < group.first + group.size; ++k) {
                V name = h.value_of(stem + groups.rests[k]);
                if (!h.is_none(prefix)) name = h.concat(prefix, name);
                if (h.exists(h.join(to_dir, name))) return false;
            }
            return true;
        });
    };
    if (!group.logged.empty()) {
        const V prefix = h.get(Name::prefix);
        const std::size_t skip = h.is_none(prefix) ? 0 : std::string(h.bytes_of(prefix)).size();
        std::string stem = group.logged.substr(skip, 8);
        if (all_free(stem)) {
            group.stem = std::move(stem);
            group.joined = true;
            return;
        }
    }
    for (int attempt = 1;; ++attempt) {
        std::string stem = at(42, [&] { return std::string(h.bytes_of(h.head8(h.uuid_text()))); });
        if (all_free(stem) || attempt == kNameAttempts) {
            group.stem = std::move(stem);
            return;
        }
    }
}

}  // namespace detail

// `labelled`: the image is named by its entry in `labels` rather than by
// its file name.
template <Host H>
void transfer_image(H& h, bool labelled = false) {
    detail::take_image(h, labelled);
    at(41, [&] {
        auto [basename, ext] = h.splitext(h.get(Name::name));
        h.bind(Name::basename, std::move(basename));
        h.bind(Name::ext, std::move(ext));
    });
    detail::copy_under_new_name(h);
    detail::record_copy(h);
}

// With --pairs: the image at `position` of the grouped selection, a member of
// its group. `basename` is its file name's stem and `ext` the rest; its
// copy is named by the group's stem, or when that name is taken after all
// (by another member's, or meanwhile) by a stem of its own. `group` is the
// group's first member's stem where a dry run shows it, and `joined` the
// logged copy whose stem it took.
template <CommandHost H>
void transfer_member(H& h, bool labelled, Groups& groups, std::size_t position) {
    Groups::Group& group = groups.groups[groups.group_of[position]];
    const std::string& rest = groups.rests[position];
    detail::take_image(h, labelled);
    at(41, [&] {
        const std::string name(h.bytes_of(h.split(h.get(Name::from_file)).second));
        h.bind(Name::basename, h.value_of(name.substr(0, name.size() - rest.size())));
        h.bind(Name::ext, h.value_of(rest));
    });
    if (group.stem.empty()) detail::name_group(h, group, groups);
    at(42, [&] {
        h.bind(Name::group, group.shown ? h.value_of(group.source_stem) : h.none());
        h.bind(Name::joined, group.joined ? h.value_of(group.logged) : h.none());
        h.bind(Name::to_name, h.concat(h.value_of(group.stem), h.get(Name::ext)));
    });
    detail::finish_name(h);
    if (!at(48, [&] { return h.copy_new(h.get(Name::from_file), h.get(Name::to_file), false); })) {
        at(42, [&] {
            h.bind(Name::group, h.none());
            h.bind(Name::joined, h.none());
        });
        detail::copy_under_new_name(h);
    }
    detail::record_copy(h);
}

// One image of the run: the module's run has no groups.
template <Host H>
void transfer(H& h, const Inputs&, bool labelled, Groups&, std::size_t) {
    transfer_image(h, labelled);
}
template <CommandHost H>
void transfer(H& h, const Inputs& in, bool labelled, Groups& groups, std::size_t position) {
    if (in.group) {
        transfer_member(h, labelled, groups, position);
    } else {
        transfer_image(h, labelled);
    }
}

}  // namespace varnolt::job
