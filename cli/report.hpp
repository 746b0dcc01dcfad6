// What the command says about a run beyond its progress lines: the dry
// run's account on standard output, and the summary of a finished run.
// `Host` is either of the command's hosts (or a dry-run host's view).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "host/common/quote.hpp"
#include "host/common/run_settings.hpp"
#include "job/inputs.hpp"
#include "job/names.hpp"

namespace varnolt::cli {

// A count with its thousands grouped: 1,204.
std::string count_text(std::int64_t n);
// "1 image", "1,204 images".
std::string images(std::int64_t n);
std::string bytes(std::int64_t n);
// A size as people read it, in decimal units: "532 bytes", "5.3 MB",
// "600 MB", "1.2 GB".
std::string size_text(std::int64_t n);
// A rate of `n` bytes in `seconds`: "85 MB/s"; empty when too short a time
// to tell.
std::string rate_text(std::int64_t n, double seconds);
// "0.42 s", "59.90 s", "2 min 05 s", "1 h 02 min".
std::string seconds_text(double seconds);
// "(new)", "(replaced: its 4 lines will be lost)", "(appended to: 4 lines)":
// what a run makes of a mapping log that is `there` with `lines` lines (-1:
// they cannot be read).
std::string log_state(std::int64_t lines, bool there, bool append);

// The mapping log's path, once the run has named it; empty before.
template <class Host>
std::string mapping_log_path(const Host& host) {
    const auto* dir = host.names().find(job::Name::to_dir);
    const auto* name = host.names().find(job::Name::file_name);
    if (dir == nullptr || name == nullptr) return {};
    return Host::as_bytes(host.join(*dir, *name));
}

// The number of lines of the mapping log as it is on disk; -1 when it
// cannot be read.
template <class Host>
std::int64_t mapping_log_lines(const Host& host) {
    const auto path = mapping_log_path(host);
    if (path.empty() || !host.isfile(path)) return -1;
    try {
        const auto file = host.open(path, job::Text::read_mode);
        const auto lines = host.readlines(file);
        host.close(file);
        return static_cast<std::int64_t>(Host::as_list(lines)->size());
    } catch (const std::exception&) {
        return -1;
    }
}

// After a dry run: each image -u would skip, the number of images selected
// and their total size, the folders the run would create, and the mapping
// log's path with what would become of it.
//   already there: 100CANON/IMG_0001.JPG (out/1a2b3c4d.JPG)
//   3 images, 1234567 bytes, 1 already there
//   new folder: out
//   mapping log: out/rename.txt (new)
// `to_terminal`: the names are shown as a terminal may show them;
// `log_left`: the run would leave its log (false: it would copy nothing
// and make none); `left_out`: what was left out as hidden, or empty.
template <class Host>
std::string dry_run_account(const Host& host, const std::vector<std::string>& folders_made, const job::Inputs& in,
                            const job::Outcome& outcome, bool to_terminal = false, bool log_left = true,
                            const std::string& left_out = {}) {
    const auto shown = [&](const std::string& name) {
        return to_terminal ? common::printable_on_terminal(name) : name;
    };
    std::string text;
    for (const auto& s : outcome.skipped) {
        const auto* dir = host.names().find(job::Name::to_dir);
        text += "already there: " + shown(s.name) + " (" + shown(Host::as_bytes(host.join(*dir, s.copy))) + ")\n";
    }
    const auto* num = host.names().find(job::Name::num);
    const std::int64_t selected = num ? Host::as_int(*num) : 0;
    text += images(selected) + ", " + bytes(host.stats().bytes);
    if (in.update) text += ", " + count_text(static_cast<std::int64_t>(outcome.already_there)) + " already there";
    if (in.keep_going) text += ", " + count_text(static_cast<std::int64_t>(outcome.failed)) + " failed";
    text += "\n";
    if (!left_out.empty()) text += left_out + "\n";
    for (const auto& folder : folders_made) text += "new folder: " + shown(folder) + "\n";
    const auto log = mapping_log_path(host);
    text += "mapping log: " + shown(log);
    if (!log_left) {
        text += " (not made: nothing to copy)";
    } else if (!log.empty()) {
        const bool there = host.isfile(log);
        text += " " + log_state(there ? mapping_log_lines(host) : -1, there, in.append);
    }
    return text + "\n";
}

// After a run: images copied, with -u those already there, with
// --keep-going those that failed, their size, the time and the rate, the
// mapping log's path.
//   varnolt: 3 images copied, 1.2 GB, 14.20 s, 85 MB/s; mapping log: out/rename.txt
//   varnolt: 300 images copied, 1,204 already there, 2 failed, ...
// A run that copied nothing and made no log says so in its place:
//   varnolt: 0 images copied, 0 bytes, 0.00 s; no mapping log made
template <class Host>
std::string run_summary(const Host& host, double seconds, const job::Inputs& in = {},
                        const job::Outcome& outcome = {}) {
    std::string text = "varnolt: " + images(host.stats().copied) + " copied, ";
    if (in.update) text += count_text(static_cast<std::int64_t>(outcome.already_there)) + " already there, ";
    if (in.keep_going) text += count_text(static_cast<std::int64_t>(outcome.failed)) + " failed, ";
    text += size_text(host.stats().bytes) + ", " + seconds_text(seconds);
    if (const auto rate = rate_text(host.stats().bytes, seconds); !rate.empty()) text += ", " + rate;
    const auto log = mapping_log_path(host);
    return text + (log.empty() || host.exists(log) ? "; mapping log: " + log : std::string("; no mapping log made")) +
           "\n";
}

}  // namespace varnolt::cli
