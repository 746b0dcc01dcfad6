#include "buffered_writer.hpp"

#include <cstddef>
#include <utility>

namespace varnolt::common {

namespace {
constexpr std::size_t kBlock = 64 * 1024;
}

BufferedWriter::BufferedWriter(std::string label, bool line_buffered)
    : label_(std::move(label)), line_buffered_(line_buffered) {
    buffer_.reserve(kBlock);
}

void BufferedWriter::write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kBlock) flush();
    if (bytes.size() >= kBlock) {
        write_all(bytes);
    } else {
        buffer_.append(bytes);
    }
    if (line_buffered_ && bytes.find('\n') != std::string_view::npos) flush();
}

void BufferedWriter::flush() {
    if (buffer_.empty()) return;
    // What fails to go out is dropped with the rest, so that a later flush
    // (closing on the failure path) does not repeat the failed write.
    struct Clear {
        std::string& bytes;
        ~Clear() { bytes.clear(); }
    } clear{buffer_};
    write_all(buffer_);
}

}  // namespace varnolt::common
