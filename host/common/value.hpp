// Values of a run namespace held by the command's hosts: none, bytes,
// integer, list of bytes (in one buffer) or an open file of the host. Lists and files are
// shared, as the interpreter's are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "job/byte_list.hpp"

namespace varnolt::common {

struct None {
    bool operator==(const None&) const = default;
};
using Bytes = std::string;
using Int = std::int64_t;
using job::ByteList;
using List = std::shared_ptr<ByteList>;

// `File` is the host's open-file type.
template <class File>
using Value = std::variant<None, Bytes, Int, List, std::shared_ptr<File>>;

}  // namespace varnolt::common
