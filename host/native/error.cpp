#include "error.hpp"

#include <cstring>

namespace varnolt::native {

std::string quote_path(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 2);
    out += '\'';
    // A NUL byte is shown, not written, so the message stays one whole text.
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

void throw_system_error(const std::string& what, int error_number) {
    throw HostError(HostError::Kind::system, what + ": " + std::strerror(error_number), error_number);
}

}  // namespace varnolt::native
