// The native host: the run's operations over POSIX and std::filesystem,
// with the interpreter's path rules, and a run namespace of tagged values.
#pragma once

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "copy_range.hpp"
#include "error.hpp"
#include "fd.hpp"
#include "file.hpp"
#include "host/common/basic_host.hpp"
#include "host/common/run_settings.hpp"
#include "host/common/uuid_source.hpp"
#include "job/host.hpp"
#include "job/names.hpp"
#include "value.hpp"
#include "writer.hpp"

namespace varnolt::native {

using job::Name;
using job::Text;

using Namespace = common::Namespace<Value>;
using common::RunSettings;
using common::RunStats;
using common::UuidSource;

// The platform-neutral operations come from common::BasicHost.
class NativeHost : public common::BasicHost<File> {
public:
    using Value = native::Value;

    // `argv` is the whole argument vector, program name first; progress
    // lines go to `out`; `settings` are the command's output options (none:
    // the module's output).
    NativeHost(std::vector<std::string> argv, UuidSource& uuids, Writer& out, RunSettings settings = {});

    // Run namespace. Binding is where every step ends: a safe point to stop
    // at when a signal came.
    void bind(Name n, Value v);

    // The destination, found there, is held (hold_folder).
    bool exists(const Value& path) const;
    bool isfile(const Value& path) const;
    // The folders it creates are remembered, for remove_unused; every
    // folder on the way is held (hold_folder).
    void makedirs(const Value& path);
    Value join(const Value& a, const Value& b) const;
    std::pair<Value, Value> split(const Value& path) const;
    std::pair<Value, Value> splitext(const Value& path) const;
    Value listdir(const Value& path);
    // Not entering the folder at `skip`, nor unless `enter_hidden` the
    // subfolders whose names begin with ".".
    Value listdir_tree(const Value& path, const Value& skip, bool enter_hidden) const;
    bool same_file(const Value& a, const Value& b) const;
    // The modification time of `path`, in nanoseconds; its error names the
    // path.
    std::int64_t mtime(const Value& path) const;
    // For each (source, copy), whether `copy` is a regular file of its own
    // (not a link, not the source itself) with the bytes of the regular
    // file `source`, as `compare` tells; false when either cannot be read.
    // Several pairs are compared at once (same_content.cpp).
    std::vector<bool> same_contents(const std::vector<std::pair<Value, Value>>& pairs, job::Compare compare) const;

    Value open(const Value& path, Text mode) const;
    // With --sync, the mapping log reaches stable storage before it is
    // closed, and then its folder.
    void close(const Value& file) const;
    // Each copy is written unnamed in its folder and gets its name only
    // when it is complete, where the file system can (O_TMPFILE); a taken
    // name is never replaced.
    bool copy_new(const Value& from, const Value& to, bool last);
    // Removes the file at the path bound to `n`, for the failure path.
    void remove_quietly(Name n) noexcept;
    // The log bound to `n` when this run created it and wrote no line to
    // it, and the folders makedirs created, while empty.
    void remove_unused(Name n) noexcept;

    // Lists from standard input and lists of NUL-terminated entries.
    Value open_standard_input() const;
    Value read_entries(const Value& file) const;
    void print_line(const Value& line);
    void print_line(Value&& line);
    // Whether print_line shows anything: a line not shown is not made.
    bool prints_lines() const { return !settings_.quiet; }

protected:
    // The first part of a copy: opens the image `src` for reading, after
    // making sure it is a regular file (never opening one that could wait
    // or act, such as a named pipe or a device). Returns the descriptor,
    // which the caller closes, with its status in `st`; the errors name the
    // copy to `dst`.
    static int open_source(const Bytes& src, const Bytes& dst, struct stat& st);

public:
    // The checks a dry run makes in place of the writing operations
    // (common::DryRunChecks, for common::DryRunHost), in dry_run_host.cpp.
    std::vector<std::string> folders_to_make(const Bytes& p) const;
    void check_log(const Bytes& p, bool parent_made) const;
    static std::int64_t source_size(const Bytes& src, const Bytes& dst);
    static std::optional<std::string> name_in_listing(const Bytes& folder, const Bytes& file, bool recursive);
    static bool on_disk(const Bytes& path);
    [[noreturn]] static void fail_taken(const Bytes& src, const Bytes& dst);
    static std::string folder_key(std::string_view p);
    static std::pair<std::string, std::string> path_split(const std::string& p);
    static bool ends_in_separator(const std::string& p) { return p.ends_with('/'); }
    static constexpr char kSeparator = '/';

private:
    // The file the mapping log must not be: the list file SRC (argument 1)
    // names, or the one behind standard input when the list comes from
    // there.
    const std::string* list_file() const;
    // What the write options add at a copy's end, before its close: the
    // source's times (its status `st`), the copy on stable storage, and
    // when `named` its entry in the folder of `dst`. Returns 0 or an errno.
    int finish_copy(int out, const struct stat& st, const Bytes& dst, bool named) const;
    // Copies the open source `in` (status `st`, path `src`) into `out`, a
    // new file at `dst` or an unnamed one, with the source's permission
    // bits and what the write options add, telling the settings' progress
    // of its chunks; returns 0, an errno or kCopyStopped.
    int fill_copy(int in, const struct stat& st, int out, const Bytes& src, const Bytes& dst, bool named,
                  std::int64_t& copied);
    // Has the folder `dir` (the current one when empty) reach stable
    // storage; `what` names the operation in the error.
    static void sync_folder(const std::string& dir, const std::string& what);

    Writer& out_;
    unsigned umask_;
    // The folders makedirs created, parents first.
    std::vector<std::string> made_;
    // Takes a shared flock(2) on the folder at `q` and keeps it to the
    // run's end, so that a run beside this one that made the folder and
    // takes it back (remove_unused) leaves it. False when the folder was
    // removed before the lock was had (it is looked at or made again);
    // true when it is held, or cannot be (then it is used unheld).
    bool hold_folder(const std::string& q) const;
    // The folders held, each once.
    struct HeldFolder {
        Fd fd;
        dev_t dev;
        ino_t ino;
    };
    mutable std::vector<HeldFolder> held_;
    // Devices of sources that copy_file_range refused to copy from into
    // the destination (another file system): their copies use sendfile.
    std::vector<dev_t> no_copy_range_;
    // Whether copies are still written unnamed first: until a file system
    // that cannot is met; and how they are named.
    bool unnamed_copies_ = true;
    Unnamed unnamed_;
    // The folder of the latest copy (its buffer kept from copy to copy).
    std::string folder_;
    // How long this run's comparisons have taken so far (same_contents).
    mutable std::chrono::steady_clock::duration compared_for_{};
};

}  // namespace varnolt::native
