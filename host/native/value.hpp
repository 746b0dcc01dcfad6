// Values of the native run namespace: none, bytes, integer, list of bytes or
// an open file. Lists and files are shared, as the interpreter's are.
#pragma once

#include <memory>

#include "host/common/value.hpp"

namespace varnolt::native {

class File;

using common::Bytes;
using common::Int;
using common::List;
using common::None;
using FileRef = std::shared_ptr<File>;

using Value = common::Value<File>;

}  // namespace varnolt::native
