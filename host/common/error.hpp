// Errors of the command's hosts: the operation, the path(s) and the
// system's reason, in one message.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace varnolt::common {

class HostError : public std::runtime_error {
public:
    // interrupted: the user or a signal asked the run to stop.
    enum class Kind { system, missing_argument, unbound_name, wrong_type, interrupted };

    HostError(Kind kind, const std::string& message, int error_number = 0, int signal_number = 0)
        : std::runtime_error(message), kind_(kind), errno_(error_number), signal_(signal_number) {}

    Kind kind() const { return kind_; }
    // The system's code behind a system error (errno on POSIX, the Win32
    // error code on Windows), 0 otherwise.
    int error_number() const { return errno_; }
    // The signal behind an interruption on POSIX, 0 otherwise.
    int signal_number() const { return signal_; }

private:
    Kind kind_;
    int errno_;
    int signal_;
};

// 'path', quoted as in the messages. A NUL byte is shown, not written, so
// the message stays one whole text.
inline std::string quote_path(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 2);
    out += '\'';
    for (const char c : path) {
        if (c == '\0') {
            out += "\\x00";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

}  // namespace varnolt::common
