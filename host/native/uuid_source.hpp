// Where version-1 UUIDs come from: the portable clock-based source, and
// libuuid's time-based generator.
#pragma once

#include "host/common/uuid_source.hpp"

namespace varnolt::native {

using common::canonical_text;
using common::ClockUuidSource;
using common::Uuid;
using common::UuidSource;

// libuuid's time-based generator. Each call asks the uuidd daemon first and
// may take the clock file's lock, which costs several system calls per UUID.
class TimeUuidSource final : public UuidSource {
public:
    Uuid next() override;
};

}  // namespace varnolt::native
