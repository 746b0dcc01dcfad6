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

class DryRunHost : public NativeHost {
public:
    using NativeHost::NativeHost;

    // The simulated writing operations; the others are NativeHost's. The
    // mapping log is the path it would have, in place of an open file.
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
