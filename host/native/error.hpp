// Errors of the native host: the operation, the path(s) and the system's
// reason, in one message.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace varnolt::native {

class HostError : public std::runtime_error {
public:
    enum class Kind { system, missing_argument, unbound_name, wrong_type };

    HostError(Kind kind, const std::string& message, int error_number = 0)
        : std::runtime_error(message), kind_(kind), errno_(error_number) {}

    Kind kind() const { return kind_; }
    // The errno behind a system error, 0 otherwise.
    int error_number() const { return errno_; }

private:
    Kind kind_;
    int errno_;
};

// 'path', quoted as in the messages.
std::string quote_path(std::string_view path);

// "<what>: <strerror(error_number)>" as a system error.
[[noreturn]] void throw_system_error(const std::string& what, int error_number);

}  // namespace varnolt::native
