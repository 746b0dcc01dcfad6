// The operations the run is written against.
//
// The run never touches the file system, the argument vector or the output
// stream itself: it asks its host. A host supplies a value type (what the run
// namespace holds) and the operations below; every operation either succeeds
// or throws the host's own error, which the run passes on unchanged.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "byte_list.hpp"
#include "names.hpp"

namespace varnolt::job {

// clang-format off
template <class H>
concept Host = requires(H& h, typename H::Value v, const typename H::Value& cv, Name n, Text t,
                        std::size_t k, bool last, std::function<void(typename H::Value)> each) {
    // Run namespace: bind a value to a name, read it back (a missing name is
    // the host's error). A host may give the value where it holds it, valid
    // until the name is bound again.
    { h.bind(n, std::move(v)) };
    { h.get(n) } -> std::convertible_to<typename H::Value>;

    // Constants and simple values.
    { h.text(t) } -> std::same_as<typename H::Value>;
    { h.none() } -> std::same_as<typename H::Value>;
    { h.is_none(cv) } -> std::same_as<bool>;

    // The argument vector: its length and entry k.
    { h.argv_size() } -> std::same_as<std::size_t>;
    { h.argv_item(k) } -> std::same_as<typename H::Value>;

    // Paths and folders.
    { h.exists(cv) } -> std::same_as<bool>;
    { h.isfile(cv) } -> std::same_as<bool>;
    { h.makedirs(cv) };
    { h.join(cv, cv) } -> std::same_as<typename H::Value>;
    { h.split(cv) } -> std::same_as<std::pair<typename H::Value, typename H::Value>>;
    { h.splitext(cv) } -> std::same_as<std::pair<typename H::Value, typename H::Value>>;
    { h.listdir(cv) } -> std::same_as<typename H::Value>;

    // Files: open with a mode text, all lines, write, close. close_quietly is
    // for the failure path: it closes the file bound to a name, raises
    // nothing and keeps the error that is already on its way.
    { h.open(cv, t) } -> std::same_as<typename H::Value>;
    { h.readlines(cv) } -> std::same_as<typename H::Value>;
    { h.write(cv, cv) };
    { h.close(cv) };
    { h.close_quietly(n) } noexcept;
    // Also for the failure path: removes the file whose path is bound to a
    // name (a copy whose mapping line could not be written), raising
    // nothing and keeping the error that is already on its way.
    { h.remove_quietly(n) } noexcept;

    // Byte strings.
    { h.strip(cv, t) } -> std::same_as<typename H::Value>;
    { h.endswith(cv, t) } -> std::same_as<bool>;
    { h.concat(cv, cv) } -> std::same_as<typename H::Value>;
    { h.head8(cv) } -> std::same_as<typename H::Value>;
    { h.format(t, cv, cv) } -> std::same_as<typename H::Value>;
    { h.format(t, cv, cv, cv, cv) } -> std::same_as<typename H::Value>;

    // Lists and integers: a new list, append, its size, entry i, iteration;
    // i + 1; the positions 0 to num - 1.
    { h.new_list() } -> std::same_as<typename H::Value>;
    { h.append(cv, cv) };
    { h.size(cv) } -> std::same_as<typename H::Value>;
    { h.item(cv, cv) } -> std::same_as<typename H::Value>;
    { h.for_each(cv, each) };
    { h.plus_one(cv) } -> std::same_as<typename H::Value>;
    { h.for_range(cv, each) };

    // The canonical text of a new version-1 UUID.
    { h.uuid_text() } -> std::same_as<typename H::Value>;

    // Copies a file to a path where nothing exists yet. Testing that the
    // path is free and creating the file there are one atomic step. Returns
    // false when the path is taken, or throws the host's error for it when
    // `last` is set. A copy that fails leaves no file of its own behind.
    { h.copy_new(cv, cv, last) } -> std::same_as<bool>;

    // One progress line on the host's standard output.
    { h.print_line(cv) };
};
// clang-format on

// How -u compares an image with its logged copy. Both must be regular files
// of their own (not a link, and not one file) of the same size. `edges`:
// when the copy has the image's modification time, their first and last
// kEdgeBytes are compared (a JPEG's header with its capture data, and its
// end); a copy without that time is compared in full. `every_byte`: in
// full always.
enum class Compare : unsigned char { edges, every_byte };
inline constexpr std::size_t kEdgeBytes = 64 * 1024;

// The operations the command's options need besides: a host whose values
// are byte strings it can show, and the file system's further answers.
// clang-format off
template <class H>
concept CommandHost = Host<H> && requires(H& h, const typename H::Value& cv, std::string s, Compare compare,
                                          bool enter_hidden, Name n,
                                          const std::exception_ptr& error,
                                          const std::vector<std::pair<typename H::Value, typename H::Value>>& pairs) {
    // A byte string's bytes, and the value of bytes.
    { h.bytes_of(cv) } -> std::convertible_to<std::string>;
    { h.value_of(std::move(s)) } -> std::same_as<typename H::Value>;
    // A list's byte strings as the list holds them (valid while it lives).
    { h.items_of(cv) } -> std::same_as<const ByteList&>;

    // The entries of a folder and of all its subfolders that are not
    // folders themselves, as paths relative to it joined with the host's
    // separator; a folder's own entries before its subfolders', each
    // subfolder whole before the next; links are not followed; a subfolder
    // that is the folder at the second path (the destination) is not
    // entered. Unless `enter_hidden`, a subfolder whose name begins with
    // "." is not entered either, and is listed as an entry.
    { h.listdir_tree(cv, cv, enter_hidden) } -> std::same_as<typename H::Value>;

    // Whether two paths name one existing file or folder.
    { h.same_file(cv, cv) } -> std::same_as<bool>;

    // Lists from standard input, and of NUL-terminated entries: the
    // standard input opened as a list file, and every entry of an open list
    // file, each without its NUL byte.
    { h.open_standard_input() } -> std::same_as<typename H::Value>;
    { h.read_entries(cv) } -> std::same_as<typename H::Value>;

    // A file's modification time in nanoseconds since the epoch.
    { h.mtime(cv) } -> std::same_as<std::int64_t>;

    // For each pair of paths (image, logged copy), whether the copy holds
    // the image's bytes as `compare` tells; false when either cannot be
    // read. A host may compare several pairs at once.
    { h.same_contents(pairs, compare) } -> std::same_as<std::vector<bool>>;

    // Whether an error that an image's step raised would meet every later
    // image too (an interruption; a destination that is full, over its
    // quota or read-only), so that a run going on past failing images
    // ends on it all the same.
    { h.ends_every_copy(error) } -> std::same_as<bool>;

    // For the end of a run that made no copy: when the mapping log bound
    // to `n` got no line from this run (or was never opened), removes it
    // if this run created it (while it still holds it), then each folder
    // makedirs created, deepest first, while it is empty. Raises nothing:
    // the run's own end is what is reported.
    { h.remove_unused(n) } noexcept;
};
// clang-format on

}  // namespace varnolt::job
