// A folder listed with its subfolders, for the recursive selection.
#pragma once

#include <string>
#include <vector>

#include "job/byte_list.hpp"

namespace varnolt::native {

// The entries of `root` and of all its subfolders that are not folders
// themselves, as paths relative to `root` ("100CANON/IMG_0001.JPG"). Each
// folder's entries come in the file system's order, a folder's own entries
// before those of its subfolders, each subfolder whole before the next.
// Symbolic links are entries like files: a link to a folder is not
// followed. Folders are opened relative to their parent, so depth is no
// limit. A folder that cannot be listed or entered, or an entry whose type
// cannot be read, is the host's error, naming it. A subfolder that is the
// folder at `skip` (the destination) is not entered. Unless
// `enter_hidden`, a subfolder whose name begins with "." is not entered
// either, and is listed like a file.
job::ByteList list_tree(const std::string& root, const std::string& skip = {}, bool enter_hidden = true);

}  // namespace varnolt::native
