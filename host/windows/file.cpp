#include "file.hpp"

#include "error.hpp"
#include "text.hpp"

namespace varnolt::windows {

namespace {

HANDLE open_handle(const std::string& path, File::Mode mode) {
    const std::string what =
        "cannot open " + quote_path(path) + (mode == File::Mode::write ? " for writing" : " for reading");
    // A NUL byte would cut the name short: such a path names no file.
    if (path.find('\0') != std::string::npos) {
        throw HostError(HostError::Kind::wrong_type, what + ": embedded null byte");
    }
    const std::wstring wide = widen(path, what);
    // Shared for reading and writing, as the C runtime opens files.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    return mode == File::Mode::write
               ? CreateFileW(wide.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
               : CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                             nullptr);
}

}  // namespace

File::File(std::string path, Mode mode) : path_(std::move(path)), mode_(mode), handle_(open_handle(path_, mode)) {
    if (closed()) {
        throw_windows_error(std::string("cannot open ") + quote_path(path_) +
                                (mode == Mode::write ? " for writing" : " for reading"),
                            GetLastError());
    }
    // Line-buffered: each mapping line reaches the system right after its
    // copy.
    if (mode == Mode::write) writer_.emplace(handle_.get(), quote_path(path_), true);
}

File::~File() { close_quietly(); }

void File::check_open(const char* operation) const {
    if (closed()) throw_windows_error(std::string("cannot ") + operation + " " + quote_path(path_), ERROR_INVALID_HANDLE);
}

void File::write(std::string_view text) {
    check_open("write to");
    if (!writer_) throw_windows_error("cannot write to " + quote_path(path_), ERROR_ACCESS_DENIED);
    writer_->write(to_crlf(text));
}

std::vector<std::string> File::readlines() {
    check_open("read");
    std::string all;
    std::string block(64 * 1024, '\0');
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(handle_.get(), block.data(), static_cast<DWORD>(block.size()), &n, nullptr)) {
            const DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE) break;  // a pipe's writer has gone: its end
            throw_windows_error("cannot read " + quote_path(path_), code);
        }
        if (n == 0) break;
        all.append(block, 0, n);
    }
    all = from_crlf(all);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = all.find('\n', start);
        const auto stop = end == std::string::npos ? all.size() : end + 1;
        lines.emplace_back(all, start, stop - start);
        start = stop;
    }
    return lines;
}

void File::close() {
    if (closed()) return;
    try {
        if (writer_) writer_->flush();
    } catch (...) {
        handle_.close();
        throw;
    }
    if (!handle_.close()) throw_windows_error("cannot close " + quote_path(path_), GetLastError());
}

void File::close_quietly() noexcept {
    try {
        close();
    } catch (...) {
        // The failure path already carries the run's own error.
    }
}

}  // namespace varnolt::windows
