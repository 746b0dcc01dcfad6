#include "uuid_source.hpp"

#include <uuid/uuid.h>

namespace varnolt::native {

Uuid TimeUuidSource::next() {
    Uuid out;
    ::uuid_generate_time(out.data());
    return out;
}

std::string canonical_text(const Uuid& uuid) {
    char text[37];
    ::uuid_unparse_lower(uuid.data(), text);
    return std::string(text, 36);
}

}  // namespace varnolt::native
