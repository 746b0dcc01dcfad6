// The command's run and its report, shared by the entry points of all
// systems: the options as the run's inputs and the host's settings, the
// run, the warnings about what the selection took or left, what the
// command adds at the end, and a failing step's message and exit status.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/nothing_selected.hpp"
#include "cli/options.hpp"
#include "cli/report.hpp"
#include "host/common/buffered_writer.hpp"
#include "host/common/error.hpp"
#include "host/common/quote.hpp"
#include "host/common/run_settings.hpp"
#include "host/common/uuid_source.hpp"
#include "host/common/value.hpp"
#include "job/driver.hpp"
#include "job/inputs.hpp"
#include "job/mapping_log.hpp"

namespace varnolt::cli {

// What an entry point gives the shared flow: its standard output, how it
// writes to standard error, and the system's parts of an interruption.
struct Console {
    common::BufferedWriter& out;
    // Writes a message (with "\n" line ends) to standard error.
    std::function<void(const std::string&)> error;
    // Writes a text (with "\n" line ends) to standard output, in the
    // system's line ends.
    std::function<void(const std::string&)> output;
    // Whether standard error is a terminal, where a run ends with a summary.
    bool error_is_terminal;
    // Whether standard output may still be flushed after an interruption:
    // only where that cannot wait on a reader.
    std::function<bool()> flush_after_interrupt;
    // The exit status after the interruption `e` (the process may end here
    // as the signal would end it).
    std::function<int(const common::HostError& e)> interrupted_status;
    // Whether standard output is a terminal, where the names in the lines
    // printed show control characters as '?'.
    bool output_is_terminal = false;
    // After the progress step failed with `e`: the exit status when that
    // means the reader of standard output has gone and the command ends
    // quietly (the process may end here, by SIGPIPE); -1 to report `e` as
    // any failing step.
    std::function<int(const common::HostError& e)> reader_gone = nullptr;
    // The byte meter of long copies, where standard error is a terminal;
    // none elsewhere (a pipe or a file never gets it).
    common::CopyProgress* meter = nullptr;
};

// Prints a usage error and where to find help; status 2.
inline int usage_error(const Console& console, const std::string& reason) {
    console.error("varnolt: " + reason + "\nTry 'varnolt --help' for more information.\n");
    return 2;
}

// How each option changes the run: the run's inputs. Without options they
// are the module's run.
inline job::Inputs inputs_of(const Options& options) {
    job::Inputs in;
    in.extensions = options.extensions;            // -e: the endings taken
    in.ignore_case = options.ignore_case;          // -i: in any letter case
    in.recursive = options.recursive;              // -r: subfolders; names below SRC
    in.order = options.sort;                       // --sort: the order taken
    in.update = options.update;                    // -u: skip what is there already
    in.every_byte = options.checksum;              // --checksum: -u compares every byte
    in.append = options.append || options.update;  // -a, and -u: the log keeps its lines
    in.list.standard_input = !options.operands.empty() && options.operands[0] == kStandardInput;  // '-' as SRC
    in.list.null_terminated = options.null_entries;  // -0: entries end in NUL bytes
    in.keep_going = options.keep_going;              // --keep-going: past failing images
    in.group = options.pairs;                        // --pairs: one stem for a shot's files
    in.skip_hidden = !options.hidden;                // --hidden: dot-names of SRC's folders too
    in.leave_no_trace = true;                        // a run that copies nothing leaves nothing
    return in;
}

// What the options change in the host: its output, how it writes copies
// and the log, and what the log must not be (the run's inputs `in` tell
// whether the list is the standard input); `to_terminal`: standard output
// is a terminal. (-n runs the same run on the dry-run host.)
inline common::RunSettings settings_of(const Options& options, const job::Inputs& in, bool to_terminal = false) {
    common::RunSettings settings;
    settings.quiet = options.quiet;             // -q
    settings.output_to_terminal = to_terminal;  // names printable there
    // -p, and -u: copies keep their sources' times (-u's quick comparison
    // needs them).
    settings.write.preserve_times = options.preserve || options.update;
    settings.write.sync = options.sync;                          // --sync: copies and log on disk
    settings.list_from_standard_input = in.list.standard_input;  // '-': the log is not stdin
    // -a: a log another run is writing to is waited for, then appended to;
    // -u, which reads it, refuses it as a run that empties it does.
    settings.log_wait.wait = options.append && !options.update;
    return settings;
}

// The selection's wording for the warnings.
inline SelectedBy selected_by(const job::Inputs& in) {
    SelectedBy by;
    by.extensions = in.endings();
    by.ignore_case = in.ignore_case;
    return by;
}

// The hidden entries a folder run left out: images, and with -r folders
// not entered, from the names the listing left in the namespace of `view`.
struct HiddenLeftOut {
    std::size_t images = 0;
    std::size_t folders = 0;
};
template <class View>
HiddenLeftOut hidden_of(const View& view, const job::Inputs& in) {
    HiddenLeftOut out;
    const auto& ns = view.names();
    const auto* names = ns.find(job::Name::names);
    const auto* source = ns.find(job::Name::from_dir);
    if (!in.skip_hidden || names == nullptr || source == nullptr || ns.find(job::Name::lines) != nullptr) return out;
    for (const auto& name : *std::get<common::List>(*names)) {
        const common::Bytes entry(name);
        if (!job::is_hidden(std::get<common::Bytes>(view.split(entry).second))) continue;
        const auto path = view.join(*source, entry);
        if (in.recursive && !view.isfile(path) && view.exists(path)) {
            ++out.folders;
        } else if (job::takes(in, name)) {
            ++out.images;
        }
    }
    return out;
}

// The mapping log that the source folder SRC holds, as an earlier run's
// destination does: an entry of its own named "rename.txt" or PREFIX +
// "rename.txt" whose first line is a mapping line, and that is not the log
// of this run (`host`, before it runs; `view` reads). Empty when there is
// none, or SRC is no folder that can be listed.
template <class Host, class View>
std::string log_in_source(Host& host, const View& view, const job::Inputs& in) {
    if (in.list.standard_input || host.argv_size() < 3) return {};
    try {
        const auto source = host.argv_item(1);
        if (view.isfile(source)) return {};
        const auto names = host.listdir(source);
        const auto own_name = host.argv_size() > 3 ? view.concat(host.argv_item(3), view.text(job::Text::rename_txt))
                                                   : view.text(job::Text::rename_txt);
        const auto own = view.join(host.argv_item(2), own_name);
        const std::string_view log_name = job::text_of(job::Text::rename_txt);
        for (const auto& name : *std::get<common::List>(names)) {
            if (!name.ends_with(log_name)) continue;
            const auto path = view.join(source, common::Bytes(name));
            if (!view.isfile(path) || view.same_file(path, own)) continue;
            const auto file = view.open(path, job::Text::read_mode);
            const auto lines = view.readlines(file);
            view.close(file);
            const auto& all = *std::get<common::List>(lines);
            std::string column, copy;
            if (!all.empty() &&
                job::read_mapping_line(all.front(), std::string_view(name).substr(0, name.size() - log_name.size()),
                                       column, copy)) {
                return std::get<common::Bytes>(path);
            }
        }
    } catch (const std::exception&) {
        // A source that cannot be listed is the run's to report.
    }
    return {};
}

// The warnings about what the selection took or left, from the values the
// selection left in the namespace of `view` (the host whose run it was):
// nothing selected, or names left behind that another letter case or ".jpeg"
// would have taken, or images in subfolders that -r would have taken
// (with the fewest options that take them all); and without -e the raw
// files left behind. `skipped`: images selected but found in the
// destination already. Hidden entries of a folder are no candidates.
template <class View>
void warn_of_selection(const Console& console, const View& view, const job::Inputs& in, std::size_t skipped) {
    using job::Name;
    const auto& ns = view.names();
    const job::ListInput& list = in.list;
    const SelectedBy by = selected_by(in);
    const auto* num = ns.find(Name::num);
    if (num == nullptr) return;
    const bool nothing = std::get<common::Int>(*num) == 0 && skipped == 0;
    const auto* lines = ns.find(Name::lines);
    const auto* names = lines ? lines : ns.find(Name::names);
    const auto& source = ns.at(Name::from_dir);
    std::vector<std::string> candidates;
    if (names != nullptr) {
        for (auto text : *std::get<common::List>(*names)) {
            if (lines && !list.null_terminated && text.ends_with('\n')) text.remove_suffix(1);
            if (!lines && in.skip_hidden &&
                job::is_hidden(std::get<common::Bytes>(view.split(common::Bytes(text)).second)))
                continue;
            // What was left behind is what the selection did not take:
            // the names it took are not held twice.
            if (!nothing && job::takes(in, text)) continue;
            candidates.emplace_back(text);
        }
    }
    const ListedIn listed = !lines ? ListedIn::folder : list.null_terminated ? ListedIn::entries : ListedIn::lines;
    // A folder run without -r: the entries of its subfolders, without the
    // hidden ones. A folder the listing cannot enter has nothing to say.
    std::vector<std::pair<std::string, std::string>> below;
    if (listed == ListedIn::folder && !in.recursive) {
        try {
            const auto* to_dir = ns.find(Name::to_dir);
            const auto tree = view.listdir_tree(source, to_dir ? *to_dir : common::Bytes(), !in.skip_hidden);
            for (const auto& path : *std::get<common::List>(tree)) {
                const auto [folder, name] = view.split(common::Bytes(path));
                const auto& n = std::get<common::Bytes>(name);
                if (in.skip_hidden && job::is_hidden(n)) continue;
                below.emplace_back(std::get<common::Bytes>(folder), n);
            }
        } catch (const common::HostError& e) {
            // An interruption while the subfolders are walked still ends
            // the command as the signal asks, at the step of its last words.
            if (e.kind() == common::HostError::Kind::interrupted) job::at(job::kProgressLine, [&] { throw e; });
        } catch (const std::exception&) {
        }
    }
    if (!nothing) {
        const std::string more = left_behind(by, candidates, below);
        if (!more.empty()) console.error("varnolt: " + more + "\n");
    } else {
        std::string text = nothing_selected(
            by, list.standard_input ? "standard input" : common::quote_path(std::get<common::Bytes>(source)), listed,
            candidates);
        if (listed == ListedIn::folder && !in.recursive) {
            const std::string hint = subfolder_hint(by, below);
            if (!hint.empty()) text += "; " + hint;
        }
        console.error("varnolt: " + text + "\n");
    }
    if (in.extensions.empty()) {
        std::vector<std::string> all = candidates;
        for (const auto& entry : below) {
            if (!entry.first.empty()) all.push_back(entry.second);
        }
        const std::string raw = raw_left_behind(by, all);
        if (!raw.empty()) console.error("varnolt: " + raw + "\n");
    }
}

// A failing step's host error, told apart once (none when it raised
// something else), and its message: "line 48: REASON".
inline std::pair<std::optional<common::HostError>, std::string> failure_message(const job::RunFailure& failure) {
    std::optional<common::HostError> error;
    std::string reason = "unknown error";
    try {
        failure.rethrow_error();
    } catch (const common::HostError& e) {
        error = e;
        reason = e.what();
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    return {error, "line " + std::to_string(failure.line()) + ": " + reason};
}

// Runs the job on `host` with the inputs `in` and reports its end: 0 after
// the selection's warnings and `finished` (what the command adds at the
// end), or the failing step's message and 1 (the console's status after an
// interruption). With --keep-going each image left out gets its message
// as it fails, and a run that left any out ends with 1. `view` is the host
// whose namespace the warnings read; `plan`: `finished` ends a dry run's
// plan, and comes before the warnings.
template <class Host, class View, class Finished>
int run_command(Host& host, const View& view, const Console& console, const job::Inputs& in, job::Outcome& outcome,
                Finished&& finished, bool plan = false) {
    outcome.on_failure = [&](const job::RunFailure& failure) {
        console.error("varnolt: " + failure_message(failure).second + "\n");
    };
    // Before anything is copied: a source that looks like an earlier run's
    // destination (the operands given the wrong way round).
    if (const auto log = log_in_source(host, view, in); !log.empty()) {
        console.error("varnolt: " +
                      looks_like_destination(common::quote_path(std::get<common::Bytes>(host.argv_item(1))),
                                             common::quote_path(log)) +
                      "\n");
    }
    try {
        job::run(host, in, outcome);
        // Progress lines still buffered belong to the progress step, and so
        // does what the command adds on standard output.
        job::at(job::kProgressLine, [&] { console.out.flush(); });
        const auto finish = [&] {
            job::at(job::kProgressLine, [&] {
                finished();
                console.out.flush();
            });
        };
        // A dry run's account ends its plan, before the warnings; a run's
        // summary comes last.
        if (plan) finish();
        warn_of_selection(console, view, in, outcome.already_there);
        if (!plan) finish();
        return outcome.failed == 0 ? 0 : 1;
    } catch (const job::RunFailure& failure) {
        const auto [error, message] = failure_message(failure);
        const bool interruption = error && error->kind() == common::HostError::Kind::interrupted;
        // The progress lines of the images done still go out (after an
        // interruption only where that cannot wait on a reader); when
        // standard output itself failed, the run's error below says so.
        if (!interruption || console.flush_after_interrupt()) {
            try {
                console.out.flush();
            } catch (...) {
            }
        }
        if (error && error->kind() == common::HostError::Kind::missing_argument) {
            return usage_error(console, message);
        }
        if (error && failure.line() == job::kProgressLine && console.reader_gone) {
            const int status = console.reader_gone(*error);
            if (status >= 0) return status;
        }
        console.error("varnolt: " + message + "\n");
        return interruption ? console.interrupted_status(*error) : 1;
    }
}

// The command's run as the options ask, on `Host` (the system's host) or on
// `DryRun` (the same run with the writes simulated): the operands `args`,
// UUIDs from `uuids`, progress lines to `out`; at the end the dry run's
// totals, or a summary on a terminal.
template <class Host, class DryRun, class Writer>
int run_as_asked(const Options& options, const std::vector<std::string>& args, common::UuidSource& uuids, Writer& out,
                 const Console& console) {
    const job::Inputs in = inputs_of(options);
    common::RunSettings settings = settings_of(options, in, console.output_is_terminal);
    // The wait for the log is told where someone watches: on a terminal
    // (with -q too, lest the wait look like a hang).
    if (console.error_is_terminal) {
        settings.log_wait.notice = [&console](const std::string& text) {
            console.error("varnolt: " + common::printable_on_terminal(text) + "\n");
        };
    }
    job::Outcome outcome;
    // Only the dry run's account names the images skipped.
    outcome.list_skipped = options.dry_run;
    if (options.dry_run) {
        DryRun host(args, uuids, out, settings);
        return run_command(
            host, host.host(), console, in, outcome,
            [&] {
                const auto hidden = hidden_of(host.host(), in);
                console.output(dry_run_account(host.host(), host.folders_made(), in, outcome,
                                               console.output_is_terminal, host.log_left(),
                                               hidden_left_out(hidden.images, hidden.folders)));
            },
            true);
    }
    const auto start = std::chrono::steady_clock::now();
    common::RunSettings shown = settings;
    if (!options.quiet) shown.progress = console.meter;  // -q: no meter either
    Host host(args, uuids, out, shown);
    return run_command(host, host, console, in, outcome, [&] {
        if (options.quiet || !console.error_is_terminal) return;
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        // Only on a terminal: the log's path as one may show it.
        std::string summary = run_summary(host, seconds.count(), in, outcome);
        summary.pop_back();
        console.error(common::printable_on_terminal(summary) + "\n");
        const auto hidden = hidden_of(host, in);
        const auto left_out = hidden_left_out(hidden.images, hidden.folders);
        if (!left_out.empty()) console.error("varnolt: " + left_out + "\n");
    });
}

}  // namespace varnolt::cli
