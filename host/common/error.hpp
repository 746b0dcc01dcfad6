// Errors of the command's hosts: the operation, the path(s) and the
// system's reason, in one message.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "host/common/quote.hpp"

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

}  // namespace varnolt::common
