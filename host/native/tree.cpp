#include "tree.hpp"

#include <filesystem>
#include <system_error>

#include "error.hpp"
#include "host/common/run_settings.hpp"
#include "interrupt.hpp"
#include "posix_path.hpp"

namespace varnolt::native {

namespace fs = std::filesystem;

namespace {

// One folder's entries, in the file system's order.
std::vector<common::TreeEntry> list_folder(const std::string& folder) {
    std::vector<common::TreeEntry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        interrupt::check();
        // symlink_status: a link to a folder is an entry, not a folder to enter.
        std::error_code type_ec;
        entries.push_back({it->path().filename().native(),
                           it->symlink_status(type_ec).type() == fs::file_type::directory});
    }
    if (ec) throw_system_error("cannot list folder " + quote_path(folder), ec.value());
    return entries;
}

}  // namespace

std::vector<std::string> list_tree(const std::string& root) {
    return common::list_tree(root, '/', list_folder,
                             [](const std::string& a, const std::string& b) { return posix_path::join(a, b); });
}

}  // namespace varnolt::native
