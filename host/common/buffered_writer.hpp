// Buffering for an output of the run: block-buffered, or flushed at every
// line end when it is line-buffered. A host supplies write_all, which hands
// bytes to the system and throws its error naming label().
#pragma once

#include <string>
#include <string_view>

namespace varnolt::common {

class BufferedWriter {
public:
    // `label` names the target in messages, e.g. "standard output" or 'x'.
    BufferedWriter(std::string label, bool line_buffered);
    virtual ~BufferedWriter() = default;
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;

    void write(std::string_view bytes);
    // Writes out what is buffered; after a failure the buffer is empty.
    void flush();
    const std::string& label() const { return label_; }

protected:
    // Hands all of `bytes` to the system, or throws.
    virtual void write_all(std::string_view bytes) = 0;

private:
    std::string label_;
    bool line_buffered_;
    std::string buffer_;
};

}  // namespace varnolt::common
