// An open file of the run on Windows, in text mode as the interpreter opens
// it there: the mapping log gets "\r\n" for every "\n" and each line is
// handed to the system as it is written; a list file is read whole and its
// "\r\n" line ends become "\n". The handle is closed by close() or, at the
// latest, by the destructor.
//
// The mapping log is opened without write sharing, so that two runs cannot
// share it (the second one's open fails before anything is emptied); it is
// never opened through a symbolic link or junction at its last component,
// and never is the list file the run reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/byte_list.hpp"
#include "handle.hpp"
#include "host/common/run_settings.hpp"
#include "writer.hpp"

namespace varnolt::windows {

class File {
public:
    // write empties an existing file (at its first line or its close, not
    // on the failure path), append keeps its content and adds after it; check only opens an existing mapping log with
    // the checks of the other two and changes nothing (for a dry run).
    enum class Mode { read, write, append, check };

    // Opens `path` (UTF-8) for reading, or as the run's mapping log;
    // `list_file`, when given, is the list file the run reads, and
    // `list_from_standard_input` says that the run reads its list from
    // standard input, whose file the log must not be either. A log another
    // run is writing to is refused, or with `wait.wait` waited for.
    File(std::string path, Mode mode, const std::string* list_file = nullptr, bool list_from_standard_input = false,
         const common::LogWait& wait = {});
    // The standard input, opened for reading as a list file through a
    // handle of its own.
    struct StandardInput {};
    explicit File(StandardInput);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    const std::string& path() const { return path_; }
    Mode mode() const { return mode_; }
    bool closed() const { return !handle_.valid(); }

    void write(std::string_view text);
    // Every line, each with its "\n"; the last one has none when the file
    // does not end with one.
    job::ByteList readlines();
    // Every entry up to a NUL byte, without it, read as bytes (no line end
    // is changed); the last one counts too when no NUL ends it.
    job::ByteList read_entries();
    // Writes out what is buffered and has it reach stable storage.
    void sync();
    // Writes out what is buffered and closes; closing twice does nothing.
    void close();
    // Closes without raising, for the failure path.
    void close_quietly() noexcept;
    // For a run that made no copy: false when this is a log that got a
    // line; otherwise true, after closing and removing it when its opening
    // created it (and it is still that file, empty, and open to no one
    // else). A log that was there before is left open, to its close.
    bool remove_if_unused() noexcept;

private:
    void check_open(const char* operation) const;
    void open_log(const std::string* list_file, bool list_from_standard_input, const common::LogWait& wait);
    // A log opened for writing is emptied at its first write, its sync or
    // its close, whichever comes first.
    void empty_if_pending();
    std::string read_all();

    std::string path_;
    // How messages name the file: its quoted path, or "standard input".
    std::string name_;
    Mode mode_;
    Handle handle_;
    std::optional<Writer> writer_;
    bool empty_pending_ = false;
    // An appended log without a line end at its end gets one before the
    // first line.
    bool line_end_pending_ = false;
    // This opening created the log, and its identity; a line was written.
    bool created_ = false;
    BY_HANDLE_FILE_INFORMATION identity_{};
    bool written_ = false;
};

}  // namespace varnolt::windows
