// A command host whose folders and files live in memory, so that the run
// and its rules can be tried case by case without touching the disk, the
// same on every platform. Paths are '/'-separated texts used as given
// ("card/DCIM/a.jpg"); a folder lists its entries in the order they were
// made, as a file system may; every file has a modification time the test
// sets. The host keeps a log of what the run did to the files, in order, and
// a test can have any of its operations fail on a path.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/common/basic_host.hpp"
#include "host/common/list_entries.hpp"
#include "host/common/list_tree.hpp"
#include "host/common/run_settings.hpp"
#include "job/host.hpp"

namespace varnolt::test {

// Declared ahead because MemoryFile refers to the host, while the bodies of its readlines and
// write stand at the end, where MemoryHost and its private `files_` are complete.
class MemoryHost;

// An open file: a list file read whole (or the standard input, the path
// "-"), or a mapping log whose writes go straight into the file's content.
class MemoryFile {
public:
    MemoryFile(MemoryHost& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    job::ByteList readlines();
    job::ByteList read_entries();
    void write(const std::string& bytes);
    void close();
    void close_quietly() noexcept;
    bool closed() const { return closed_; }
    const std::string& path() const { return path_; }

private:
    friend class MemoryHost;
    const std::string& text() const;

    MemoryHost& fs_;
    std::string path_;
    bool closed_ = false;
    // The opening made the file; bytes were written to it.
    bool created_ = false;
    bool written_ = false;
};

class MemoryHost : public common::BasicHost<MemoryFile> {
public:
    using Value = common::Value<MemoryFile>;

    MemoryHost(std::vector<std::string> argv, common::UuidSource& uuids, common::RunSettings settings = {})
        : BasicHost(std::move(argv), uuids, settings) {}

    // A new run on the same files: the argument vector, and nothing bound,
    // copied, shown or logged yet. Failures asked for stay.
    void start(std::vector<std::string> argv) {
        argv_ = std::move(argv);
        ns_ = {};
        stats_ = {};
        printed_.clear();
        accesses_.clear();
        made_.clear();
        copies_ = 0;
    }

    // The run's namespace, for the checks of what a run left bound.
    using BasicHost::names;

    // Setting up and reading back the file system.
    void add_folder(const std::string& path) {
        if (folders_.emplace(path, true).second) order_.push_back(path);
    }
    void add_file(const std::string& path, std::string content, std::int64_t mtime = 0) {
        if (!files_.contains(path)) order_.push_back(path);
        files_[path] = {std::move(content), mtime};
    }
    void remove_file(const std::string& path) {
        files_.erase(path);
        std::erase(order_, path);
    }
    bool has_file(const std::string& path) const { return files_.contains(path); }
    const std::string& content(const std::string& path) const { return files_.at(path).content; }
    std::string& content_of(const std::string& path) { return files_.at(path).content; }
    // The files directly in `folder`, in the order they were made.
    std::vector<std::string> files_in(const std::string& folder) const {
        std::vector<std::string> out;
        for (const auto& p : order_) {
            if (files_.contains(p) && split_path(p).first == folder) out.push_back(split_path(p).second);
        }
        return out;
    }
    // The folders directly in `folder`, in the order they were made.
    std::vector<std::string> folders_in(const std::string& folder) const {
        std::vector<std::string> out;
        for (const auto& p : order_) {
            if (folders_.contains(p) && split_path(p).first == folder) out.push_back(split_path(p).second);
        }
        return out;
    }
    bool has_folder(const std::string& path) const { return folders_.contains(path); }
    // The progress lines shown.
    const std::vector<std::string>& printed() const { return printed_; }
    // What the run did to the files, in order, one entry each:
    //   "list P"    folder P listed
    //   "read P"    file P opened for reading ("-": the standard input), or
    //               read as a copy's source
    //   "mkdir P"   folder P made
    //   "create P"  file P made (a copy, or a mapping log that was not there)
    //   "empty P"   the existing file P opened for writing and emptied
    //   "append P"  the existing file P opened to add to it
    //   "write P"   bytes added to the open file P
    //   "close P"   the open file P closed
    //   "remove P"  file P removed (a copy that failed)
    //   "show L"    progress line L shown
    const std::vector<std::string>& accesses() const { return accesses_; }
    // The copy that is interrupted (1 for the first); 0: none.
    void interrupt_copy(int n) { interrupt_at_ = n; }
    // Has the operation `op` fail on `path` with a system error: "makedirs",
    // "open", "readlines", "read_entries", "listdir", "mtime", "write" and
    // "close" (the open file's path), "copy_new" (the source: the copy is
    // made, then fails and is removed), "print_line" and "uuid_text" (path
    // ""). The message is the host's, with the reason "Input/output error",
    // or with `error_number` that errno's text, the error carrying it.
    void fail_on(const std::string& op, const std::string& path = "", int error_number = 0) {
        faults_.emplace(std::pair(op, path), error_number);
    }
    void clear_faults() { faults_.clear(); }
    // The standard input's bytes, for a list read from it.
    void set_standard_input(std::string bytes) { stdin_ = std::move(bytes); }

    // The run's operations that reach the file system.
    bool exists(const Value& p) const { return files_.contains(as_bytes(p)) || folders_.contains(as_bytes(p)); }
    bool isfile(const Value& p) const { return files_.contains(as_bytes(p)); }
    void makedirs(const Value& p) {
        const std::string what = "cannot create folder " + common::quote_path(as_bytes(p));
        check("makedirs", as_bytes(p), what);
        if (as_bytes(p).empty()) fail(what + ": No such file or directory");
        std::string path;
        for (const auto& part : parts(as_bytes(p))) {
            path = path.empty() ? part : path + "/" + part;
            if (files_.contains(path)) fail(what + ": Not a directory");
            if (folders_.contains(path)) continue;
            add_folder(path);
            accesses_.push_back("mkdir " + path);
            made_.push_back(path);
        }
    }
    Value join(const Value& a, const Value& b) const {
        const auto& x = as_bytes(a);
        const auto& y = as_bytes(b);
        if (x.empty() || x.ends_with('/')) return x + y;
        return x + "/" + y;
    }
    std::pair<Value, Value> split(const Value& p) const {
        auto [head, tail] = split_path(as_bytes(p));
        return {std::move(head), std::move(tail)};
    }
    std::pair<Value, Value> splitext(const Value& p) const {
        const auto& s = as_bytes(p);
        const auto slash = s.rfind('/');
        const auto dot = s.rfind('.');
        const auto start = slash == std::string::npos ? 0 : slash + 1;
        // Leading dots of a name are no extension's.
        const auto stem = s.find_first_not_of('.', start);
        if (dot == std::string::npos || dot < start || stem == std::string::npos || dot < stem) {
            return {s, common::Bytes()};
        }
        return {s.substr(0, dot), s.substr(dot)};
    }
    Value listdir(const Value& p) {
        auto names = std::make_shared<job::ByteList>();
        for (auto& e : entries(as_bytes(p))) names->push_back(e.name);
        return names;
    }
    Value listdir_tree(const Value& p, const Value& skip, bool enter_hidden) {
        return std::make_shared<job::ByteList>(common::list_tree(
            as_bytes(p), '/', [&](const std::string& folder) { return entries(folder); },
            [&](const std::string& a, const std::string& b) { return as_bytes(join(a, b)); },
            [&](const std::string& folder) { return !same_file(folder, skip); }, enter_hidden));
    }
    // The log this run created and wrote nothing to ("remove P"), and the
    // folders makedirs made, while empty ("rmdir P").
    void remove_unused(job::Name n) noexcept {
        try {
            if (const Value* v = ns_.find(n)) {
                if (const auto* f = std::get_if<FileRef>(v)) {
                    if ((*f)->written_) return;
                    if ((*f)->created_ && !(*f)->closed_ && files_.contains((*f)->path_)) {
                        remove_file((*f)->path_);
                        accesses_.push_back("remove " + (*f)->path_);
                    }
                    (*f)->closed_ = true;
                }
            }
            for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
                const auto& folder = *it;
                const bool empty = std::none_of(order_.begin(), order_.end(),
                                                [&](const std::string& p) { return split_path(p).first == folder; });
                if (!empty) break;
                folders_.erase(folder);
                std::erase(order_, folder);
                accesses_.push_back("rmdir " + folder);
            }
            made_.clear();
        } catch (...) {
        }
    }
    // Paths name one file or folder when they are spelt alike ("." for "").
    bool same_file(const Value& a, const Value& b) const {
        const auto key = [](std::string p) {
            while (p.size() > 1 && p.ends_with('/')) p.pop_back();
            return p.empty() || p == "." ? std::string() : p;
        };
        const auto x = key(as_bytes(a));
        return x == key(as_bytes(b)) && (x.empty() || exists(x));
    }
    // The copy whose mapping line could not be written.
    void remove_quietly(job::Name n) noexcept {
        try {
            if (const Value* v = ns_.find(n)) {
                if (const auto* path = std::get_if<common::Bytes>(v); path && files_.contains(*path)) {
                    remove_file(*path);
                    accesses_.push_back("remove " + *path);
                }
            }
        } catch (...) {
        }
    }
    Value open(const Value& p, job::Text mode) {
        const auto& path = as_bytes(p);
        const std::string what = "cannot open " + common::quote_path(path);
        bool created = false;
        if (mode == job::Text::read_mode) {
            check("open", path, what);
            if (folders_.contains(path)) fail(what + ": Is a directory");
            if (!files_.contains(path)) fail(what + ": No such file or directory");
            accesses_.push_back("read " + path);
        } else {
            check("open", path, what + " for writing");
            const auto parent = split_path(path).first;
            if (files_.contains(parent)) fail(what + " for writing: Not a directory");
            if (!parent.empty() && !folders_.contains(parent)) fail(what + " for writing: No such file or directory");
            if (folders_.contains(path)) fail(what + " for writing: Is a directory");
            const bool there = files_.contains(path);
            created = !there;
            if (mode == job::Text::write_mode || !there) add_file(path, "", clock_);
            accesses_.push_back((!there ? "create " : mode == job::Text::write_mode ? "empty " : "append ") + path);
        }
        auto file = std::make_shared<MemoryFile>(*this, path);
        file->created_ = created;
        return file;
    }
    // A list read from the standard input, and a list's NUL-terminated entries.
    Value open_standard_input() {
        accesses_.push_back("read -");
        return std::make_shared<MemoryFile>(*this, "-");
    }
    Value read_entries(const Value& file) const {
        return std::make_shared<job::ByteList>(as_file(file)->read_entries());
    }
    bool copy_new(const Value& from, const Value& to, bool last) {
        const auto& src = as_bytes(from);
        const auto& dst = as_bytes(to);
        const std::string what = "cannot copy " + common::quote_path(src) + " to " + common::quote_path(dst);
        if (folders_.contains(src)) fail(what + ": Is a directory");
        if (!files_.contains(src)) fail(what + ": No such file or directory");
        if (files_.contains(dst) || folders_.contains(dst)) {
            if (!last) return false;
            fail(what + ": File exists");
        }
        const auto parent = split_path(dst).first;
        if (!parent.empty() && !folders_.contains(parent)) fail(what + ": No such file or directory");
        if (++copies_ == interrupt_at_) throw common::HostError(common::HostError::Kind::interrupted, "interrupted");
        accesses_.push_back("read " + src);
        add_file(dst, files_.at(src).content, ++clock_);
        accesses_.push_back("create " + dst);
        if (const auto fault = faults_.find({"copy_new", src}); fault != faults_.end()) {
            remove_file(dst);
            accesses_.push_back("remove " + dst);
            fail(what, fault->second);
        }
        count_copy(static_cast<std::int64_t>(files_.at(src).content.size()));
        return true;
    }
    std::int64_t mtime(const Value& p) const {
        const std::string what = "cannot read the time of " + common::quote_path(as_bytes(p));
        check("mtime", as_bytes(p), what);
        const auto it = files_.find(as_bytes(p));
        if (it == files_.end()) fail(what + ": No such file or directory");
        return it->second.mtime;
    }
    // Every byte compared, whatever `compare` allows; a file is no copy of
    // itself.
    std::vector<bool> same_contents(const std::vector<std::pair<Value, Value>>& pairs, job::Compare) const {
        std::vector<bool> same;
        for (const auto& [a, b] : pairs) {
            const auto x = files_.find(as_bytes(a));
            const auto y = files_.find(as_bytes(b));
            same.push_back(x != files_.end() && y != files_.end() && x != y && x->second.content == y->second.content);
        }
        return same;
    }
    void print_line(const Value& line) {
        if (settings_.quiet) return;
        check("print_line", "", "cannot write to standard output");
        printed_.push_back(as_bytes(line));
        accesses_.push_back("show " + as_bytes(line));
    }
    Value uuid_text() {
        check("uuid_text", "", "cannot draw a UUID");
        return BasicHost::uuid_text();
    }

private:
    friend class MemoryFile;
    struct Entry {
        std::string content;
        std::int64_t mtime = 0;
    };

    [[noreturn]] static void fail(const std::string& message) {
        throw common::HostError(common::HostError::Kind::system, message);
    }
    // A fault of fail_on: `what` with the reason of `error_number`.
    [[noreturn]] static void fail(const std::string& what, int error_number) {
        if (error_number == 0) fail(what + ": Input/output error");
        throw common::HostError(common::HostError::Kind::system, what + ": " + std::strerror(error_number),
                                error_number);
    }
    // Fails as asked with fail_on.
    void check(const std::string& op, const std::string& path, const std::string& what) const {
        if (const auto fault = faults_.find({op, path}); fault != faults_.end()) fail(what, fault->second);
    }
    static std::pair<std::string, std::string> split_path(const std::string& p) {
        const auto slash = p.rfind('/');
        if (slash == std::string::npos) return {"", p};
        return {p.substr(0, slash), p.substr(slash + 1)};
    }
    static std::vector<std::string> parts(std::string_view p) {
        std::vector<std::string> out;
        while (!p.empty()) {
            const auto slash = p.find('/');
            if (slash != 0) out.emplace_back(p.substr(0, slash));
            if (slash == std::string_view::npos) break;
            p.remove_prefix(slash + 1);
        }
        return out;
    }
    std::vector<common::TreeEntry> entries(const std::string& folder) {
        std::string key = folder;
        while (key.size() > 1 && key.ends_with('/')) key.pop_back();
        const std::string what = "cannot list folder " + common::quote_path(folder);
        check("listdir", key, what);
        if (files_.contains(key)) fail(what + ": Not a directory");
        if (!folders_.contains(key)) fail(what + ": No such file or directory");
        accesses_.push_back("list " + key);
        std::vector<common::TreeEntry> out;
        for (const auto& p : order_) {
            if (split_path(p).first == key) out.push_back({split_path(p).second, folders_.contains(p)});
        }
        return out;
    }

    std::map<std::string, Entry> files_;
    std::map<std::string, bool> folders_;
    std::vector<std::string> order_;
    std::vector<std::string> printed_;
    std::vector<std::string> accesses_;
    std::map<std::pair<std::string, std::string>, int> faults_;
    std::string stdin_;
    // The folders makedirs made in this run, parents first.
    std::vector<std::string> made_;
    std::int64_t clock_ = 1000;
    int copies_ = 0;
    int interrupt_at_ = 0;
};

inline const std::string& MemoryFile::text() const { return path_ == "-" ? fs_.stdin_ : fs_.files_.at(path_).content; }

inline job::ByteList MemoryFile::readlines() {
    fs_.check("readlines", path_, "cannot read " + common::quote_path(path_));
    job::ByteList lines;
    const auto& text = this->text();
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

inline job::ByteList MemoryFile::read_entries() {
    fs_.check("read_entries", path_, "cannot read " + common::quote_path(path_));
    return common::split_entries(text());
}

inline void MemoryFile::write(const std::string& bytes) {
    fs_.check("write", path_, "cannot write to " + common::quote_path(path_));
    fs_.files_.at(path_).content += bytes;
    fs_.accesses_.push_back("write " + path_);
    written_ = true;
}

inline void MemoryFile::close() {
    if (closed_) return;
    closed_ = true;
    fs_.accesses_.push_back("close " + path_);
    fs_.check("close", path_, "cannot close " + common::quote_path(path_));
}

inline void MemoryFile::close_quietly() noexcept {
    if (closed_) return;
    closed_ = true;
    try {
        fs_.accesses_.push_back("close " + path_);
    } catch (...) {
    }
}

}  // namespace varnolt::test
