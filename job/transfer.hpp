// Image transfer: one selected image gets a short name made from a fresh
// version-1 UUID, is copied under it into the destination folder, and is
// recorded in the mapping log and on the progress output.
#pragma once

#include "failure.hpp"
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

// `labelled`: the image is named by its entry in `labels` rather than by
// its file name.
template <Host H>
void transfer_image(H& h, bool labelled = false) {
    at(39, [&] { h.bind(Name::from_file, h.item(h.get(Name::paths), h.get(Name::i))); });
    if (labelled) {
        at(40, [&] { h.bind(Name::name, h.item(h.get(Name::labels), h.get(Name::i))); });
    } else {
        at(40, [&] { h.bind(Name::name, h.split(h.get(Name::from_file)).second); });
    }
    at(41, [&] {
        auto [basename, ext] = h.splitext(h.get(Name::name));
        h.bind(Name::basename, std::move(basename));
        h.bind(Name::ext, std::move(ext));
    });

    // A copy never replaces what is already there: while the short name is
    // taken, draw a new UUID and with it a new short name.
    for (int attempt = 1;; ++attempt) {
        at(42, [&] { h.bind(Name::to_name, h.concat(h.head8(h.uuid_text()), h.get(Name::ext))); });
        if (at(44, [&] { return !h.is_none(h.get(Name::prefix)); })) {
            at(45, [&] { h.bind(Name::to_name, h.concat(h.get(Name::prefix), h.get(Name::to_name))); });
        }
        at(47, [&] { h.bind(Name::to_file, h.join(h.get(Name::to_dir), h.get(Name::to_name))); });
        const bool last = attempt == kNameAttempts;
        if (at(kCopyLine, [&] { return h.copy_new(h.get(Name::from_file), h.get(Name::to_file), last); })) {
            break;
        }
    }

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
        h.print_line(h.format(Text::progress_format, h.plus_one(h.get(Name::i)), h.get(Name::num), h.get(Name::name),
                              h.get(Name::to_name)));
    });
}

}  // namespace varnolt::job
