// A command host for a dry run: the run's reading operations as they are,
// its writing operations only simulated. Folders that would be created,
// the mapping log and the copies are checked the way the system would
// check them (the error the real run would meet first, where it can be
// known without writing) and then only remembered; nothing on disk
// changes. Each progress line names the source and the folder its copy
// would go to.
//
// `Host` is a command host that gives the checks (DryRunChecks), and
// optionally:
//   name_in_listing(folder, file, recursive)  the name a listing of the
//                           existing `folder` gives the file `file` that the
//                           run would have created, when it is in (or, for
//                           a `recursive` listing, below) that folder
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "job/names.hpp"
#include "value.hpp"

namespace varnolt::common {

// The checks a dry run makes in place of the writing operations.
// clang-format off
template <class H>
concept DryRunChecks = requires(const H& h, const std::string& p, bool made) {
    // The folders makedirs(p) would create, or its error.
    { h.folders_to_make(p) } -> std::same_as<std::vector<std::string>>;
    // The mapping log's checks; `made`: its folder is one the run would
    // have created.
    { h.check_log(p, made) };
    // The copy's source opened and checked: its size.
    { H::source_size(p, p) } -> std::same_as<std::int64_t>;
    // Whether a file or folder already has that name.
    { H::on_disk(p) } -> std::same_as<bool>;
    // The copy's error when the name is taken.
    { H::fail_taken(p, p) };
    // One spelling per folder path.
    { H::folder_key(p) } -> std::same_as<std::string>;
    // The path rules' split, (folder, name).
    { H::path_split(p) } -> std::same_as<std::pair<std::string, std::string>>;
    // Whether a folder path ends in a separator, and the separator a join
    // puts in.
    { H::ends_in_separator(p) } -> std::same_as<bool>;
    { H::kSeparator } -> std::convertible_to<char>;
};
// clang-format on

// The host's operations are taken over one by one, so that none that
// writes can reach the run unsimulated.
template <DryRunChecks Host>
class DryRunHost : private Host {
public:
    using Host::Host;
    using typename Host::Value;

    // The host as it stands, for what the command reports after the run.
    const Host& host() const { return *this; }

    // The run's settings, and the operations that only read or compute.
    using Host::bind;
    using Host::get;
    using Host::text;
    using Host::none;
    using Host::is_none;
    using Host::argv_size;
    using Host::argv_item;
    using Host::exists;
    using Host::isfile;
    using Host::join;
    using Host::split;
    using Host::splitext;
    using Host::readlines;
    using Host::read_entries;
    using Host::open_standard_input;
    using Host::close_quietly;
    using Host::strip;
    using Host::endswith;
    using Host::concat;
    using Host::head8;
    using Host::new_list;
    using Host::append;
    using Host::size;
    using Host::item;
    using Host::for_each;
    using Host::plus_one;
    using Host::for_range;
    using Host::uuid_text;
    using Host::bytes_of;
    using Host::value_of;
    using Host::items_of;
    using Host::mtime;
    using Host::same_contents;
    using Host::ends_every_copy;

    // The simulated writing operations. The mapping log is the path it
    // would have, in place of an open file; a list file opens for reading
    // as in the run.
    void makedirs(const Value& path) {
        for (const auto& folder : Host::folders_to_make(Host::as_bytes(path))) {
            folders_.insert(Host::folder_key(folder));
            made_.push_back(folder);
        }
    }

    // The folders the run would have created, in their order.
    const std::vector<std::string>& folders_made() const { return made_; }

    Value listdir(const Value& path) { return list(path, false, nullptr, true); }
    Value listdir_tree(const Value& path, const Value& skip, bool enter_hidden) {
        return list(path, true, &skip, enter_hidden);
    }

    // A run that made no copy would take back the log it created and the
    // folders it made.
    void remove_unused(job::Name n) noexcept {
        if (const Value* v = Host::names().find(n)) {
            const auto* log = std::get_if<Bytes>(v);
            if (log == nullptr) return;
            if (const auto it = written_.find(*log); it != written_.end() && it->second > 0) return;
            if (!Host::on_disk(*log)) {
                files_.erase(*log);
                log_left_ = false;
            }
        }
        made_.clear();
    }

    // Whether the run would leave its mapping log (false: it would make
    // none, or take it back).
    bool log_left() const { return log_left_; }

    // One folder spelt alike is one folder, also where the run would have
    // made it.
    bool same_file(const Value& a, const Value& b) const {
        return Host::folder_key(Host::as_bytes(a)) == Host::folder_key(Host::as_bytes(b)) || Host::same_file(a, b);
    }

    // A copy whose mapping line could not be written is no longer there.
    void remove_quietly(job::Name n) noexcept {
        if (const Value* v = Host::names().find(n)) {
            if (const auto* path = std::get_if<Bytes>(v)) files_.erase(*path);
        }
    }

    Value open(const Value& path, job::Text mode) {
        if (mode == job::Text::read_mode) return Host::open(path, mode);
        appending_ = mode == job::Text::append_mode;
        const auto& p = Host::as_bytes(path);
        Host::check_log(p, folders_.contains(Host::folder_key(Host::path_split(p).first)));
        files_.insert(p);
        written_[p] = 0;
        return p;
    }

    void write(const Value& file, const Value& bytes) {
        if (const auto* log = std::get_if<Bytes>(&file)) {
            written_[*log] += static_cast<std::int64_t>(Host::as_bytes(bytes).size());
        } else {
            Host::write(file, bytes);
        }
    }

    void close(const Value& file) {
        if (!std::holds_alternative<Bytes>(file)) Host::close(file);
    }

    bool copy_new(const Value& from, const Value& to, bool last) {
        const auto& src = Host::as_bytes(from);
        const auto& dst = Host::as_bytes(to);
        std::int64_t bytes;
        if (const auto log = aliases_.find(src); log != aliases_.end()) {
            // The mapping log as the run would have written it so far, after
            // what an appended log held before.
            bytes = written_[log->second];
            if (appending_ && Host::on_disk(log->second)) bytes += Host::source_size(src, dst);
        } else {
            // The source is checked and opened as for the copy; opening it
            // without reading changes nothing.
            bytes = Host::source_size(src, dst);
        }
        if (files_.contains(dst) || Host::on_disk(dst)) {
            if (!last) return false;
            Host::fail_taken(src, dst);
        }
        files_.insert(dst);
        Host::count_copy(bytes);
        last_from_ = src;
        last_to_ = dst;
        return true;
    }

    // The progress line of the plan: the position and the number of images
    // as the run gives them, the source, and in place of the new name,
    // which a real run draws afresh, the folder of the copy just planned.
    Value format(job::Text pattern, const Value& a, const Value& b) const { return Host::format(pattern, a, b); }
    Value format(job::Text pattern, const Value& position, const Value& num, const Value& name,
                 const Value& copy) const {
        if (pattern != job::Text::progress_format) return Host::format(pattern, position, num, name, copy);
        std::string folder = Host::path_split(last_to_).first;
        if (folder.empty()) folder.push_back('.');
        if (!Host::ends_in_separator(folder)) folder.push_back(Host::kSeparator);
        // Built piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
        // string replacements here.
        std::string line = std::to_string(Host::as_int(position));
        line += '/';
        line += std::to_string(Host::as_int(num));
        line += ' ';
        line += last_from_;
        line += " -> ";
        line += folder;
        // With --pairs, the group whose stem the copy would share, and the
        // earlier copy whose stem the group would take.
        if (const auto* group = Host::names().find(job::Name::group); group && std::holds_alternative<Bytes>(*group)) {
            line += " (group ";
            line += std::get<Bytes>(*group);
            if (const auto* joined = Host::names().find(job::Name::joined);
                joined && std::holds_alternative<Bytes>(*joined)) {
                line += ", stem of ";
                line += std::get<Bytes>(*joined);
            }
            line += ')';
        }
        return Bytes(std::move(line));
    }
    using Host::print_line;

private:
    // A folder's listing, with its subfolders when `recursive`. A folder the
    // run would have created holds only what it would have written there
    // before the listing: the mapping log.
    Value list(const Value& path, bool recursive, const Value* skip, bool enter_hidden) {
        const auto& p = Host::as_bytes(path);
        const auto key = Host::folder_key(p);
        const bool made = folders_.contains(key);
        Value listed = made        ? Value(std::make_shared<job::ByteList>())
                       : recursive ? Host::listdir_tree(path, *skip, enter_hidden)
                                   : Host::listdir(path);
        auto& names = *Host::as_list(listed);
        for (const auto& f : files_) {
            std::optional<std::string> name;
            if (made) {
                name = below(key, f, recursive);
            } else if constexpr (requires { Host::name_in_listing(p, f, recursive); }) {
                name = Host::name_in_listing(p, f, recursive);
            }
            if (!name) continue;
            // The run's listing shows the log it has just created (an older
            // one on disk is already listed): the run may copy it too.
            if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
            aliases_[Host::as_bytes(Host::join(path, Value(*name)))] = f;
        }
        return listed;
    }

    // The path of `file` below the folder `key` (a folder_key()) as a
    // listing of it shows it, when it is there: directly in it, or for a
    // recursive listing in one of its subfolders.
    std::optional<std::string> below(const std::string& key, const std::string& file, bool recursive) const {
        auto [head, rel] = Host::path_split(file);
        for (;;) {
            const auto head_key = Host::folder_key(head);
            if (head_key == key) return rel;
            if (!recursive) return std::nullopt;
            auto [up, name] = Host::path_split(head_key);
            if (name.empty() || name == "." || name == ".." || up == head) return std::nullopt;
            rel = name + Host::kSeparator + rel;
            head = up;
        }
    }

    // Folders the run would have created, in the form folder_key() gives.
    std::unordered_set<std::string> folders_;
    // Files the run would have created: the mapping log and the copies.
    std::unordered_set<std::string> files_;
    // The same folders as made, in order.
    std::vector<std::string> made_;
    // Bytes the run would have written to each mapping log so far.
    std::unordered_map<std::string, std::int64_t> written_;
    // Selected paths that name a mapping log the run would have created
    // before its listing: the listed path and the log's own path.
    std::unordered_map<std::string, std::string> aliases_;
    std::string last_from_, last_to_;
    // The mapping log keeps its lines (-a, -u).
    bool appending_ = false;
    bool log_left_ = true;
};

}  // namespace varnolt::common
