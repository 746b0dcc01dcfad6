// An open file of the run: the mapping log (written in blocks) or a list
// file (read whole). Bytes go through unchanged; the descriptor is closed by
// close() or, at the latest, by the destructor.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fd.hpp"
#include "writer.hpp"

namespace varnolt::native {

class File {
public:
    enum class Mode { read, write };

    // Opens `path`; writing creates the file or empties an existing one.
    File(std::string path, Mode mode);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    const std::string& path() const { return path_; }
    Mode mode() const { return mode_; }
    bool closed() const { return fd_.get() < 0; }

    void write(std::string_view bytes);
    // Every line, each with its "\n"; the last one has none when the file
    // does not end with one.
    std::vector<std::string> readlines();
    // Writes out what is buffered and closes; closing twice does nothing.
    void close();
    // Closes without raising, for the failure path.
    void close_quietly() noexcept;

private:
    void check_open(const char* operation) const;

    std::string path_;
    Mode mode_;
    Fd fd_;
    std::optional<Writer> writer_;
};

}  // namespace varnolt::native
