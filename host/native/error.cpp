/*
 * Appends strerror's text to the caller's message and keeps the number in the HostError.
 */
#include "error.hpp"

#include <cstring>

namespace varnolt::native {

void throw_system_error(const std::string& what, int error_number) {
    throw HostError(HostError::Kind::system, what + ": " + std::strerror(error_number), error_number);
}

}  // namespace varnolt::native
