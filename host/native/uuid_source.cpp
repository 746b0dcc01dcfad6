/*
 * Has libuuid write a time-based UUID directly into the returned value.
 */
#include "uuid_source.hpp"

#include <uuid/uuid.h>

namespace varnolt::native {

Uuid TimeUuidSource::next() {
    Uuid out;
    ::uuid_generate_time(out.data());
    return out;
}

}  // namespace varnolt::native
