// Errors of the native host: the operation, the path(s) and the system's
// reason, in one message.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace varnolt::native {

class HostError : public std::runtime_error {
public:
    // interrupted: a signal asked the run to stop (see interrupt.hpp).
    enum class Kind { system, missing_argument, unbound_name, wrong_type, interrupted };

    HostError(Kind kind, const std::string& message, int error_number = 0, int signal_number = 0)
        : std::runtime_error(message), kind_(kind), errno_(error_number), signal_(signal_number) {}

    Kind kind() const { return kind_; }
    // The errno behind a system error, 0 otherwise.
    int error_number() const { return errno_; }
    // The signal behind an interruption, 0 otherwise.
    int signal_number() const { return signal_; }

private:
    Kind kind_;
    int errno_;
    int signal_;
};

// 'path', quoted as in the messages.
std::string quote_path(std::string_view path);

// "<what>: <strerror(error_number)>" as a system error.
[[noreturn]] void throw_system_error(const std::string& what, int error_number);

}  // namespace varnolt::native
