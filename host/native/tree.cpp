#include "tree.hpp"

#include <filesystem>
#include <system_error>

#include "error.hpp"
#include "interrupt.hpp"
#include "posix_path.hpp"

namespace varnolt::native {

namespace fs = std::filesystem;

std::vector<std::string> list_tree(const std::string& root) {
    std::vector<std::string> names;
    // Folders still to list, relative to `root`, the next one last.
    std::vector<std::string> pending{""};
    std::vector<std::string> subfolders;
    while (!pending.empty()) {
        const std::string rel = std::move(pending.back());
        pending.pop_back();
        const std::string folder = rel.empty() ? root : posix_path::join(root, rel);
        subfolders.clear();
        std::error_code ec;
        for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
            interrupt::check();
            std::string name = it->path().filename().native();
            if (!rel.empty()) name = rel + "/" + name;
            // symlink_status: a link to a folder is an entry, not a folder to enter.
            std::error_code type_ec;
            if (it->symlink_status(type_ec).type() == fs::file_type::directory) {
                subfolders.push_back(std::move(name));
            } else {
                names.push_back(std::move(name));
            }
        }
        if (ec) throw_system_error("cannot list folder " + quote_path(folder), ec.value());
        pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                       std::make_move_iterator(subfolders.rend()));
    }
    return names;
}

}  // namespace varnolt::native
