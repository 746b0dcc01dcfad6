#include "file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "error.hpp"

namespace varnolt::native {

namespace {
int open_flags(File::Mode mode) {
    return mode == File::Mode::write ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDONLY | O_CLOEXEC;
}
}  // namespace

File::File(std::string path, Mode mode)
    : path_(std::move(path)), mode_(mode), fd_(open_fd(path_.c_str(), open_flags(mode), 0666)) {
    if (closed()) {
        throw_system_error(std::string("cannot open ") + quote_path(path_) +
                               (mode == Mode::write ? " for writing" : " for reading"),
                           errno);
    }
    if (mode == Mode::write) writer_.emplace(fd_.get(), quote_path(path_), false);
}

File::~File() { close_quietly(); }

void File::check_open(const char* operation) const {
    if (closed()) throw_system_error(std::string("cannot ") + operation + " " + quote_path(path_), EBADF);
}

void File::write(std::string_view bytes) {
    check_open("write to");
    if (!writer_) throw_system_error("cannot write to " + quote_path(path_), EBADF);
    writer_->write(bytes);
}

std::vector<std::string> File::readlines() {
    check_open("read");
    std::string all;
    char block[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_.get(), block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_system_error("cannot read " + quote_path(path_), errno);
        }
        if (n == 0) break;
        all.append(block, static_cast<std::size_t>(n));
    }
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
        fd_.close();
        throw;
    }
    if (fd_.close() != 0 && errno != EINTR) throw_system_error("cannot close " + quote_path(path_), errno);
}

void File::close_quietly() noexcept {
    try {
        close();
    } catch (...) {
        // The failure path already carries the run's own error.
    }
}

}  // namespace varnolt::native
