// Errors of the native host: the operation, the path(s) and the system's
// reason, in one message.
#pragma once

#include <string>

#include "host/common/error.hpp"

namespace varnolt::native {

using common::HostError;
using common::quote_path;

// "<what>: <strerror(error_number)>" as a system error.
[[noreturn]] void throw_system_error(const std::string& what, int error_number);

}  // namespace varnolt::native
