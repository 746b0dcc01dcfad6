// The native host for a dry run: the run's reading operations as they are,
// its writing operations only simulated. Folders that would be created,
// the mapping log and the copies are checked the way the system would
// check them (the error the real run would meet first, where it can be
// known without writing) and then only remembered; nothing on disk
// changes. Each progress line names the source and the folder its copy
// would go to.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "native_host.hpp"

namespace varnolt::native {

// NativeHost's operations are taken over one by one, so that none that
// writes can reach the run unsimulated.
class DryRunHost : private NativeHost {
public:
    using NativeHost::NativeHost;
    using NativeHost::Value;

    // The host as it stands, for what the command reports after the run.
    const NativeHost& native() const { return *this; }

    // The run's settings, and the operations that only read or compute.
    using NativeHost::append_to_log;
    using NativeHost::bind;
    using NativeHost::get;
    using NativeHost::text;
    using NativeHost::none;
    using NativeHost::is_none;
    using NativeHost::argv_size;
    using NativeHost::argv_item;
    using NativeHost::exists;
    using NativeHost::isfile;
    using NativeHost::join;
    using NativeHost::split;
    using NativeHost::splitext;
    using NativeHost::readlines;
    using NativeHost::close_quietly;
    using NativeHost::strip;
    using NativeHost::endswith;
    using NativeHost::concat;
    using NativeHost::head8;
    using NativeHost::format;
    using NativeHost::new_list;
    using NativeHost::append;
    using NativeHost::size;
    using NativeHost::item;
    using NativeHost::for_each;
    using NativeHost::plus_one;
    using NativeHost::for_range;
    using NativeHost::uuid_text;

    // The simulated writing operations. The mapping log is the path it
    // would have, in place of an open file; a list file opens for reading
    // as in the run.
    void makedirs(const Value& path);
    Value listdir(const Value& path);
    Value open(const Value& path, Text mode);
    void write(const Value& file, const Value& bytes);
    void close(const Value& file);
    bool copy_new(const Value& from, const Value& to, bool last);
    void print_line(const Value& line);

private:
    // Folders the run would have created, in the form folder_key() gives.
    std::unordered_set<std::string> folders_;
    // Files the run would have created: the mapping log and the copies.
    std::unordered_set<std::string> files_;
    std::string last_from_, last_to_;
};

}  // namespace varnolt::native
