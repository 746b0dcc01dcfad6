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

// Told how each copy goes, for a byte meter (the command's, on a
// terminal). The host calls begin before a copy's first chunk, advance
// after each, and end once the copy is over, whether it was made or not.
class CopyProgress {
public:
    // A copy of `name` (the source as the run gave it) of `total` bytes as
    // the file system reports its size.
    virtual void begin(const std::string& name, std::int64_t total) = 0;
    // `done` bytes copied so far.
    virtual void advance(std::int64_t done) = 0;
    virtual void end() noexcept = 0;

protected:
    ~CopyProgress() = default;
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
    // Told of each copy's bytes; none: nobody is.
    CopyProgress* progress = nullptr;
};

// A copy's time under `progress` (when there is one): begun at
// construction, ended at destruction.
class CopyShown {
public:
    CopyShown(CopyProgress* progress, const std::string& name, std::int64_t total) : progress_(progress) {
        if (progress_) progress_->begin(name, total);
    }
    ~CopyShown() {
        if (progress_) progress_->end();
    }
    CopyShown(const CopyShown&) = delete;
    CopyShown& operator=(const CopyShown&) = delete;
    void advance(std::int64_t done) const {
        if (progress_) progress_->advance(done);
    }

private:
    CopyProgress* progress_;
};

// What a run copied so far.
struct RunStats {
    std::int64_t copied = 0;
    std::int64_t bytes = 0;
};

}  // namespace varnolt::common
