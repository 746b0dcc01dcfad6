// A buffered writer over a Win32 handle: block-buffered, or flushed at
// every line end when it is line-buffered. To a console the bytes, UTF-8,
// go out as UTF-16 through WriteConsoleW; to a file or pipe as they are.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "host/common/buffered_writer.hpp"

namespace varnolt::windows {

class Writer final : public common::BufferedWriter {
public:
    // `label` names the target in messages, e.g. "standard output" or 'x'.
    Writer(HANDLE handle, std::string label, bool line_buffered);

private:
    void write_all(std::string_view bytes) override;

    HANDLE handle_;
    bool console_;
};

// Whether `handle` is a console screen buffer.
bool is_console(HANDLE handle);

// How much of `text` one WriteConsoleW call takes: at most `limit` UTF-16
// units, one fewer where the last would be the first half of a surrogate
// pair, so that no character is split across two calls.
std::size_t console_chunk(std::wstring_view text, std::size_t limit = 8192);

}  // namespace varnolt::windows
