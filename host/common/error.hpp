// Errors of the command's hosts: the operation, the path(s) and the
// system's reason, in one message.
#pragma once

#include <cerrno>
#include <exception>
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

// Whether the system's code `code` (HostError::error_number) says that the
// destination takes no more files: full, over its quota, or read-only.
#if defined(_WIN32)
inline bool destination_refuses_all(int code) {
    // ERROR_WRITE_PROTECT, ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL,
    // ERROR_DISK_QUOTA_EXCEEDED (without <windows.h> in this header).
    return code == 19 || code == 39 || code == 112 || code == 1295;
}
#else
inline bool destination_refuses_all(int code) { return code == ENOSPC || code == EDQUOT || code == EROFS; }
#endif

// Whether an image's failure `error` would meet every later image too: an
// interruption, a destination that takes no more files, or no host error
// at all (such as memory running out).
inline bool ends_every_copy(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HostError& e) {
        return e.kind() == HostError::Kind::interrupted || e.kind() == HostError::Kind::missing_argument ||
               (e.kind() == HostError::Kind::system && destination_refuses_all(e.error_number()));
    } catch (...) {
        return true;
    }
}

}  // namespace varnolt::common
