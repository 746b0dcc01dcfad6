// An open file of the run: the mapping log (each write handed to the system
// at once) or a list file (read whole). Bytes go through unchanged, apart
// from the CR LF line ends of a list file; the descriptor is closed by
// close() or, at the latest, by the destructor.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "job/byte_list.hpp"
#include "fd.hpp"
#include "host/common/run_settings.hpp"

namespace varnolt::native {

class File {
public:
    // write empties an existing file (when the first line is written or
    // the file closed, not on the failure path), append keeps its content
    // and adds after it.
    enum class Mode { read, write, append };

    // Opens `path` for reading, or as the run's mapping log. A log is never
    // opened through a symbolic link at its last component, is never the
    // regular file at `list_file` (when given: the list file the run reads),
    // and holds an exclusive advisory lock from its opening to its close,
    // taken before anything is emptied, so that two runs cannot share it:
    // a log another run holds is refused, or with `wait.wait` waited for.
    // Opening never waits for a named pipe's other end.
    File(std::string path, Mode mode, const std::string* list_file = nullptr, const common::LogWait& wait = {});
    // The standard input, opened for reading as a list file through a
    // descriptor of its own, so that closing it leaves descriptor 0 open.
    struct StandardInput {};
    explicit File(StandardInput);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    const std::string& path() const { return path_; }
    // Whether this is the run's mapping log (opened for writing).
    bool is_log() const { return mode_ != Mode::read; }
    bool closed() const { return fd_.get() < 0; }

    // One write(2) for the bytes (more only when the system takes part of
    // them). When a write fails part-way, a regular file is cut back to
    // where it was, so it never ends in a torn line.
    void write(std::string_view bytes);
    // Every line, each with its "\n"; the last one has none when the file
    // does not end with one. A "\r" before a "\n" is part of the line end:
    // the line has "\n" alone, as in text mode on systems with CR LF lines.
    job::ByteList readlines();
    // Every entry up to a NUL byte, without it; the last one counts too
    // when no NUL ends it. All other bytes are kept, line ends too.
    job::ByteList read_entries();
    // Has what was written reach stable storage.
    void sync();
    // Closes; closing twice does nothing.
    void close();
    // Closes without raising, for the failure path; a log opened to be
    // emptied and not written to yet keeps its content.
    void close_quietly() noexcept;
    // For a run that made no copy: false when this is a log that got a
    // line; otherwise true, after removing and closing the log when its
    // opening created it (while it is still locked, and still at its
    // path). A log that was there before is left open, to its close.
    bool remove_if_unused() noexcept;

private:
    void check_open(const char* operation) const;
    void open_log(const std::string* list_file, const common::LogWait& wait);
    // A log opened for writing is emptied at its first write, its sync or
    // its close, whichever comes first.
    void empty_if_pending();
    std::string read_all();

    std::string path_;
    // How messages name the file: its quoted path, or "standard input".
    std::string name_;
    Mode mode_;
    // This opening created the log (set while fd_ is opened).
    bool created_ = false;
    Fd fd_;
    // A regular file's length after its last complete write; -1 otherwise.
    off_t size_ = -1;
    bool empty_pending_ = false;
    // An appended log without a line end at its end gets one before the
    // first line.
    bool line_end_pending_ = false;
    // A line was written to the log.
    bool written_ = false;
};

}  // namespace varnolt::native
