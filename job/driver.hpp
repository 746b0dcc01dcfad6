// The run driver: one complete run, from the argument vector to the closed
// mapping log.
//
//   varnolt SOURCE DESTINATION [PREFIX]
//
// Settings come from argument positions 1 to 3; the destination folder is
// created when missing; the mapping log is opened in it before the source is
// looked at; every selected image is transferred in order; the log is closed.
// The command's options come as the run's inputs (inputs.hpp); without them
// the run is the module's.
#pragma once

#include <cstddef>
#include <vector>

#include "failure.hpp"
#include "groups.hpp"
#include "host.hpp"
#include "inputs.hpp"
#include "selection.hpp"
#include "transfer.hpp"
#include "update.hpp"

namespace varnolt::job {

namespace detail {

// One image's `transfer`; with keep_going, an image whose own steps fail
// is left out (it has no copy, no mapping line and no progress line) and
// told to the outcome, unless the failure ends the run (inputs.hpp).
template <Host H, class Transfer>
void transfer_or_leave_out(H& h, const Inputs& in, Outcome& outcome, Transfer&& transfer) {
    if constexpr (CommandHost<H>) {
        if (in.keep_going) {
            try {
                transfer();
            } catch (const RunFailure& failure) {
                if (failure.line() > kCopyLine || h.ends_every_copy(failure.error())) throw;
                ++outcome.failed;
                if (outcome.on_failure) outcome.on_failure(failure);
            }
            return;
        }
    }
    transfer();
}

// The command's run, once it made no copy (nothing selected, or a failure
// before the first copy), takes back the mapping log and the folders it
// made, before the log is closed; the module's run leaves them.
template <Host H>
void leave_no_trace(H&, const Inputs&) {}
template <CommandHost H>
void leave_no_trace(H& h, const Inputs& in) {
    if (in.leave_no_trace) h.remove_unused(Name::rename_file);
}

template <Host H>
void run(H& h, const Inputs& in, Outcome& outcome) {
    using V = typename H::Value;
    at(5, [&] { h.bind(Name::from_dir, h.argv_item(1)); });
    at(6, [&] { h.bind(Name::to_dir, h.argv_item(2)); });
    at(8, [&] { h.bind(Name::prefix, h.none()); });
    if (at(9, [&] { return h.argv_size() > 3; })) {
        at(10, [&] { h.bind(Name::prefix, h.argv_item(3)); });
    }

    try {
        if (!at(12, [&] { return h.exists(h.get(Name::to_dir)); })) {
            at(13, [&] { h.makedirs(h.get(Name::to_dir)); });
        }

        at(16, [&] { h.bind(Name::file_name, h.text(Text::rename_txt)); });
        if (at(17, [&] { return !h.is_none(h.get(Name::prefix)); })) {
            at(18, [&] { h.bind(Name::file_name, h.concat(h.get(Name::prefix), h.get(Name::file_name))); });
        }
        at(kLogLine, [&] {
            h.bind(Name::rename_file, h.open(h.join(h.get(Name::to_dir), h.get(Name::file_name)),
                                             in.append ? Text::append_mode : Text::write_mode));
        });
    } catch (const RunFailure&) {
        leave_no_trace(h, in);
        throw;
    }

    try {
        bool labelled = false;
        {
            // -u reads the copies the log names, now that this run holds
            // it; what it read is let go before the first copy.
            const MappingLog logged = read_logged_copies(h, in);
            labelled = select_sources(h, in);
            rework_selection(h, in, labelled, logged, outcome);
        }
        Groups groups = group_selection(h, in, labelled, outcome);
        at(37, [&] { h.bind(Name::num, h.size(h.get(Name::paths))); });
        at(38, [&] {
            std::size_t position = 0;
            h.for_range(h.get(Name::num), [&](V i) {
                h.bind(Name::i, std::move(i));
                const std::size_t here = position++;
                transfer_or_leave_out(h, in, outcome, [&] { transfer(h, in, labelled, groups, here); });
            });
        });
    } catch (const RunFailure&) {
        // Close the mapping log at once so that its lines are on disk; the
        // run's own error is the one reported.
        leave_no_trace(h, in);
        h.close_quietly(Name::rename_file);
        throw;
    }

    leave_no_trace(h, in);
    at(53, [&] { h.close(h.get(Name::rename_file)); });
}

}  // namespace detail

// The run as the module makes it.
template <Host H>
void run(H& h) {
    Outcome unused;
    detail::run(h, Inputs{}, unused);
}

// The run with the command's inputs; what it tells besides goes to `outcome`.
template <CommandHost H>
void run(H& h, const Inputs& in, Outcome& outcome) {
    detail::run(h, in, outcome);
}

}  // namespace varnolt::job
