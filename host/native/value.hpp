// Values of the native run namespace: none, bytes, integer, list of bytes or
// an open file. Lists and files are shared, as the interpreter's are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace varnolt::native {

class File;

struct None {
    bool operator==(const None&) const = default;
};
using Bytes = std::string;
using Int = std::int64_t;
using List = std::shared_ptr<std::vector<std::string>>;
using FileRef = std::shared_ptr<File>;

using Value = std::variant<None, Bytes, Int, List, FileRef>;

}  // namespace varnolt::native
