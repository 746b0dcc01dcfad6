// The Windows host: the run's operations over the Win32 API, with the
// interpreter's Windows path rules and text-mode files. Every name is kept
// as UTF-8 and converted to UTF-16 for each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "file.hpp"
#include "handle.hpp"
#include "host/common/basic_host.hpp"
#include "host/common/run_settings.hpp"
#include "host/common/uuid_source.hpp"
#include "job/host.hpp"
#include "job/names.hpp"
#include "writer.hpp"

namespace varnolt::windows {

using job::Name;
using job::Text;

using common::Bytes;
using common::Int;
using common::List;
using common::None;
using FileRef = std::shared_ptr<File>;
using Value = common::Value<File>;
using Namespace = common::Namespace<Value>;

// Closes the finished copy `out` of a file at `dst` (UTF-16) and then,
// when `read_only`, gives it the read-only attribute; when either fails the
// copy is removed and the error thrown, named by `what`.
void finish_copy(Handle& out, const std::wstring& dst, bool read_only, const std::string& what);

// The platform-neutral operations come from common::BasicHost.
class WindowsHost : public common::BasicHost<File> {
public:
    using Value = windows::Value;

    // `argv` is the whole argument vector as UTF-8, program name first;
    // progress lines go to `out`; `settings` are the command's output
    // options (none: the module's output). A name's field in the mapping
    // and progress lines is filled by characters, as the ANSI code page's
    // one byte per character fills it.
    WindowsHost(std::vector<std::string> argv, common::UuidSource& uuids, Writer& out,
                common::RunSettings settings = {});

    // Run namespace. Binding is where every step ends: a safe point to stop
    // at after Ctrl-C.
    void bind(Name n, Value v);

    bool exists(const Value& path) const;
    bool isfile(const Value& path) const;
    // The folders it creates are remembered, for remove_unused.
    void makedirs(const Value& path);
    Value join(const Value& a, const Value& b) const;
    std::pair<Value, Value> split(const Value& path) const;
    std::pair<Value, Value> splitext(const Value& path) const;
    Value listdir(const Value& path);
    // Not entering the folder at `skip`.
    Value listdir_tree(const Value& path, const Value& skip, bool enter_hidden) const;
    bool same_file(const Value& a, const Value& b) const;
    // The last-write time of `path`, in nanoseconds since 1970; its error
    // names the path.
    std::int64_t mtime(const Value& path) const;
    // For each (source, copy), whether `copy` is a file on a disk of its
    // own (not a reparse point, not the source itself) with the bytes of
    // `source`, as `compare` tells; false when either cannot be read.
    std::vector<bool> same_contents(const std::vector<std::pair<Value, Value>>& pairs, job::Compare compare) const;

    Value open(const Value& path, Text mode) const;
    // With --sync, the mapping log reaches stable storage before it is
    // closed.
    void close(const Value& file) const;
    bool copy_new(const Value& from, const Value& to, bool last);
    // Deletes the file at the path bound to `n`, for the failure path.
    void remove_quietly(Name n) noexcept;
    // The log bound to `n` when this run created it and wrote no line to
    // it, and the folders makedirs created, while empty.
    void remove_unused(Name n) noexcept;

    // Lists from standard input and lists of NUL-terminated entries.
    Value open_standard_input() const;
    Value read_entries(const Value& file) const;
    void print_line(const Value& line);

    // The checks a dry run makes in place of the writing operations
    // (common::DryRunChecks, for common::DryRunHost).
    std::vector<std::string> folders_to_make(const Bytes& p) const;
    void check_log(const Bytes& p, bool parent_made) const;
    static std::int64_t source_size(const Bytes& src, const Bytes& dst);
    static bool on_disk(const Bytes& path);
    [[noreturn]] static void fail_taken(const Bytes& src, const Bytes& dst);
    static std::string folder_key(std::string_view p);
    static std::pair<std::string, std::string> path_split(const std::string& p);
    static bool ends_in_separator(const std::string& p) { return p.ends_with('\\') || p.ends_with('/'); }
    static constexpr char kSeparator = '\\';

protected:
    // One pair of same_contents.
    bool same_content(const Value& source, const Value& copy, job::Compare compare) const;

private:
    static constexpr DWORD kCopyBlock = 1 << 20;

    Writer& out_;
    // The folders makedirs created, parents first.
    std::vector<std::string> made_;
    // The copies' buffer, made at the first copy (or comparison).
    mutable std::unique_ptr<char[]> block_;
};

}  // namespace varnolt::windows
