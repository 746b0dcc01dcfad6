// What the command's options change in its hosts: whether progress lines
// are shown, how copies and the mapping log are written; what a run did,
// for its summary.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace varnolt::common {

// How the copies and the mapping log are written.
struct WriteOptions {
    // Each copy gets its source's access and modification times.
    bool preserve_times = false;
    // Each copy reaches stable storage, with its folder entry, before the
    // copy step ends (so before its mapping line is written); the mapping
    // log and its folder do at the log's close, and so does every folder
    // that makedirs creates.
    bool sync = false;
};

// How a mapping log that another run is writing to is met.
struct LogWait {
    // Waited for, until that run lets it go or the wait is interrupted;
    // otherwise refused.
    bool wait = false;
    // Told once, with a one-line message (no line end), when the wait
    // begins; none: the run waits silently.
    std::function<void(const std::string&)> notice;
};

struct RunSettings {
    // No progress lines.
    bool quiet = false;
    // Standard output is a terminal: a progress line shows each control
    // character of its names as '?' (printable_on_terminal).
    bool output_to_terminal = false;
    // The list is read from standard input: the mapping log must not be
    // the file behind it.
    bool list_from_standard_input = false;
    WriteOptions write;
    LogWait log_wait;
};

// What a run copied so far.
struct RunStats {
    std::int64_t copied = 0;
    std::int64_t bytes = 0;
};

}  // namespace varnolt::common
