#include "error.hpp"

#include <cstring>

namespace varnolt::native {

std::string quote_path(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 2);
    out += '\'';
    out += path;
    out += '\'';
    return out;
}

void throw_system_error(const std::string& what, int error_number) {
    throw HostError(HostError::Kind::system, what + ": " + std::strerror(error_number), error_number);
}

}  // namespace varnolt::native
