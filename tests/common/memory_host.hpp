// A command host whose folders and files live in memory, so that the run
// with its inputs can be tried case by case without touching the disk.
// Paths are '/'-separated texts used as given ("card/DCIM/a.jpg"); a
// folder lists its entries in the order they were made, as a file system
// may; every file has a modification time the test sets.
#pragma once

#include <cstdint>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/common/basic_host.hpp"
#include "host/common/list_entries.hpp"
#include "host/common/list_tree.hpp"
#include "job/host.hpp"
#include "host/common/run_settings.hpp"

namespace varnolt::test {

class MemoryHost;

// An open file: a list file read whole, or a mapping log whose writes go
// straight into the file's content.
class MemoryFile {
public:
    MemoryFile(MemoryHost& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    std::vector<std::string> readlines();
    const std::string& content() const;
    void write(const std::string& bytes);
    void close() { closed_ = true; }
    void close_quietly() noexcept { closed_ = true; }
    bool closed() const { return closed_; }

private:
    MemoryHost& fs_;
    std::string path_;
    bool closed_ = false;
};

class MemoryHost : public common::BasicHost<MemoryFile> {
public:
    using Value = common::Value<MemoryFile>;

    MemoryHost(std::vector<std::string> argv, common::UuidSource& uuids, common::RunSettings settings = {})
        : BasicHost(std::move(argv), uuids, settings) {}

    // A new run on the same files: the argument vector, and nothing bound,
    // copied or shown yet.
    void start(std::vector<std::string> argv) {
        argv_ = std::move(argv);
        ns_ = {};
        stats_ = {};
        printed_.clear();
        copies_ = 0;
    }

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
    // The progress lines shown.
    const std::vector<std::string>& printed() const { return printed_; }
    // The copy that is interrupted (1 for the first); 0: none.
    void interrupt_copy(int n) { interrupt_at_ = n; }

    // The run's operations that reach the file system.
    bool exists(const Value& p) const { return files_.contains(as_bytes(p)) || folders_.contains(as_bytes(p)); }
    bool isfile(const Value& p) const { return files_.contains(as_bytes(p)); }
    void makedirs(const Value& p) {
        std::string path;
        for (const auto& part : parts(as_bytes(p))) {
            path = path.empty() ? part : path + "/" + part;
            if (files_.contains(path)) fail("cannot create folder " + common::quote_path(as_bytes(p)));
            add_folder(path);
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
        if (dot == std::string::npos || dot <= start) return {s, common::Bytes()};
        return {s.substr(0, dot), s.substr(dot)};
    }
    Value listdir(const Value& p) const {
        auto names = std::make_shared<std::vector<std::string>>();
        for (auto& e : entries(as_bytes(p))) names->push_back(std::move(e.name));
        return names;
    }
    Value listdir_tree(const Value& p, const Value& skip) const {
        return std::make_shared<std::vector<std::string>>(common::list_tree(
            as_bytes(p), '/', [&](const std::string& folder) { return entries(folder); },
            [&](const std::string& a, const std::string& b) { return as_bytes(join(a, b)); },
            [&](const std::string& folder) { return !same_file(folder, skip); }));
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
    void remove_quietly(job::Name n) noexcept {
        if (const Value* v = ns_.find(n)) {
            if (const auto* path = std::get_if<common::Bytes>(v)) remove_file(*path);
        }
    }
    // No standard input here; a list file's entries up to each NUL byte.
    Value open_standard_input() const { fail("cannot read standard input"); }
    Value read_entries(const Value& file) const;
    Value open(const Value& p, job::Text mode) {
        const auto& path = as_bytes(p);
        if (mode == job::Text::read_mode) {
            if (!files_.contains(path)) fail("cannot open " + common::quote_path(path));
        } else {
            if (!folders_.contains(split_path(path).first)) fail("cannot open " + common::quote_path(path));
            if (mode == job::Text::write_mode || !files_.contains(path)) add_file(path, "", clock_);
        }
        return std::make_shared<MemoryFile>(*this, path);
    }
    bool copy_new(const Value& from, const Value& to, bool last) {
        const auto& src = as_bytes(from);
        const auto& dst = as_bytes(to);
        const std::string what = "cannot copy " + common::quote_path(src) + " to " + common::quote_path(dst);
        if (!files_.contains(src)) fail(what + ": No such file or directory");
        if (files_.contains(dst) || folders_.contains(dst)) {
            if (!last) return false;
            fail(what + ": File exists");
        }
        if (++copies_ == interrupt_at_) throw common::HostError(common::HostError::Kind::interrupted, "interrupted");
        add_file(dst, files_.at(src).content, ++clock_);
        count_copy(static_cast<std::int64_t>(files_.at(src).content.size()));
        return true;
    }
    std::int64_t mtime(const Value& p) const {
        const auto it = files_.find(as_bytes(p));
        if (it == files_.end()) fail("cannot read the time of " + common::quote_path(as_bytes(p)));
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
        if (!settings_.quiet) printed_.push_back(as_bytes(line));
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
    std::vector<common::TreeEntry> entries(const std::string& folder) const {
        std::string key = folder;
        while (key.size() > 1 && key.ends_with('/')) key.pop_back();
        if (!folders_.contains(key)) fail("cannot list folder " + common::quote_path(folder));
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
    std::int64_t clock_ = 1000;
    int copies_ = 0;
    int interrupt_at_ = 0;
};

inline std::vector<std::string> MemoryFile::readlines() {
    std::vector<std::string> lines;
    const auto& text = fs_.files_.at(path_).content;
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

inline const std::string& MemoryFile::content() const { return fs_.files_.at(path_).content; }

inline MemoryHost::Value MemoryHost::read_entries(const Value& file) const {
    return std::make_shared<std::vector<std::string>>(common::split_entries(as_file(file)->content()));
}

inline void MemoryFile::write(const std::string& bytes) { fs_.files_.at(path_).content += bytes; }

}  // namespace varnolt::test
