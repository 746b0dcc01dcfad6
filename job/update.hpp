// The command's steps around the selection: the copies the mapping log
// names, read for -u once the log is open (and so locked against another
// run), and the selected list reworked: --sort's order, -u's images that
// are there already, and the log and its copies, which are never sources.
// A host that is no command host (the module's) has none of these steps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "failure.hpp"
#include "host.hpp"
#include "inputs.hpp"
#include "mapping_log.hpp"

namespace varnolt::job {

// Reported line of the steps that rework the selected list: they end the
// selection, before its size is taken.
inline constexpr int kReworkLine = 37;

// Reported line of reading the logged copies: the mapping log's opening.
inline constexpr int kLogLine = 19;

// Images compared with their logged copies in one call of the host's
// same_contents at most: what the pairs' paths cost stays bounded.
inline constexpr std::size_t kCompareBatch = 1024;

// The module's run reads no logged copies and reworks nothing.
template <Host H>
MappingLog read_logged_copies(H&, const Inputs&) {
    return {};
}
template <Host H>
void rework_selection(H&, const Inputs&, bool, const MappingLog&, Outcome&) {}

// With -u, the open mapping log read back. It is read through a second
// opening, while this run's own holds the log, so that a second run cannot
// read it between another's reading and its first line. Its bytes are
// read as they are (no line end translated: a name may hold "\r\n") and
// held once.
template <CommandHost H>
MappingLog read_logged_copies(H& h, const Inputs& in) {
    using V = typename H::Value;
    if (!in.update) return {};
    return at(kLogLine, [&] {
        const V log = h.join(h.get(Name::to_dir), h.get(Name::file_name));
        // A dry run opens no log: one that is not there names no copies.
        if (!h.isfile(log)) return MappingLog{};
        const V file = h.open(log, Text::read_mode);
        auto held = std::make_shared<V>(h.read_entries(file));
        h.close(file);
        const ByteList& entries = h.items_of(*held);
        if (entries.empty()) return MappingLog{};
        // A log without NUL bytes is one entry: held where the host read
        // it; one with NUL bytes is put together again.
        if (entries.size() > 1) {
            std::string joined;
            for (const auto entry : entries) (joined += entry) += '\0';
            held = std::make_shared<V>(h.value_of(std::move(joined)));
        }
        const std::string_view text = entries.size() > 1 ? std::string_view(h.bytes_of(*held)) : entries[0];
        const V& prefix = h.get(Name::prefix);
        const std::string p = h.is_none(prefix) ? std::string() : std::string(h.bytes_of(prefix));
        return MappingLog(text, std::move(held), p);
    });
}

namespace detail {

// The images of `paths` that are the mapping log, or with -u one of the
// copies it names: the selection took them where the log's folder is a
// source folder (DST = SRC, or DST among SRC's folders). With -u also a
// copy that a run stopped between the copy and its line left without a
// line: a name of a copy's form (prefix, 8 hexadecimal digits) in the log's
// folder, not logged, with the bytes and the time of another image
// selected (-u keeps the times).
template <CommandHost H>
std::vector<bool> own_files(H& h, const Inputs& in, const ByteList& paths, const MappingLog& logged) {
    using V = typename H::Value;
    std::vector<bool> own(paths.size(), false);
    const V to_dir = h.get(Name::to_dir);
    const auto folder_of = [&](const V& path) {
        std::string folder(h.bytes_of(h.split(path).first));
        return folder.empty() ? std::string(".") : folder;
    };
    const V log = h.join(to_dir, h.get(Name::file_name));
    const std::string log_folder = folder_of(log);
    const std::string log_name(h.bytes_of(h.split(log).second));
    const V prefix_value = h.get(Name::prefix);
    const std::string prefix = h.is_none(prefix_value) ? std::string() : std::string(h.bytes_of(prefix_value));
    // Whether each folder met is the log's, asked once per folder.
    std::unordered_map<std::string, bool> is_log_folder;
    const auto in_log_folder = [&](const V& path) {
        const std::string folder = folder_of(path);
        auto it = is_log_folder.find(folder);
        if (it == is_log_folder.end()) {
            it = is_log_folder.emplace(folder, h.same_file(h.value_of(folder), h.value_of(log_folder))).first;
        }
        return it->second;
    };
    // Unlogged names of a copy's form in the log's folder.
    std::vector<std::size_t> unlogged;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const V path = h.value_of(std::string(paths[k]));
        const std::string name(h.bytes_of(h.split(path).second));
        const bool logged_copy = in.update && logged.names_copy(name);
        const bool maybe_left = in.update && !logged_copy && is_copy_name(name, prefix);
        if (name != log_name && !logged_copy && !maybe_left) continue;
        if (!in_log_folder(path)) continue;
        if (maybe_left) {
            unlogged.push_back(k);
        } else {
            own[k] = true;
        }
    }
    if (unlogged.empty()) return own;
    // Each against the images of its time and extension.
    std::unordered_map<std::int64_t, std::vector<std::size_t>> by_time;
    for (const std::size_t k : unlogged) by_time[h.mtime(h.value_of(std::string(paths[k])))].push_back(k);
    std::vector<bool> candidate(paths.size(), false);
    for (const std::size_t k : unlogged) candidate[k] = true;
    std::vector<std::pair<V, V>> pairs;
    std::vector<std::size_t> left;
    const auto ext_of = [&](std::string_view p) {
        return std::string(h.bytes_of(h.splitext(h.value_of(std::string(p))).second));
    };
    for (std::size_t k = 0; k < paths.size(); ++k) {
        if (own[k] || candidate[k]) continue;
        const auto it = by_time.find(h.mtime(h.value_of(std::string(paths[k]))));
        if (it == by_time.end()) continue;
        for (const std::size_t c : it->second) {
            if (ext_of(paths[c]) != ext_of(paths[k])) continue;
            pairs.emplace_back(h.value_of(std::string(paths[k])), h.value_of(std::string(paths[c])));
            left.push_back(c);
        }
    }
    if (pairs.empty()) return own;
    const std::vector<bool> same = h.same_contents(pairs, Compare::edges);
    for (std::size_t n = 0; n < pairs.size(); ++n) {
        if (same[n]) own[left[n]] = true;
    }
    return own;
}

}  // namespace detail

// --sort, -u and the run's own files over the selected list: the images in
// the order asked, without those whose copy is in the destination already
// and without the mapping log and its copies. `logged`: the mapping log
// read back (each of its lines serves one image at most); `labelled`: the
// selection named its images in `labels`. The selected paths and labels
// are read where the run holds them, not copied.
template <CommandHost H>
void rework_selection(H& h, const Inputs& in, bool labelled, const MappingLog& logged, Outcome& outcome) {
    using V = typename H::Value;
    at(kReworkLine, [&] {
        const V paths_value = h.get(Name::paths);
        const V labels_value = labelled ? h.get(Name::labels) : h.new_list();
        const ByteList& paths = h.items_of(paths_value);
        const ByteList& labels = h.items_of(labels_value);
        const auto label_of = [&](std::size_t k) {
            return labelled ? std::string(labels[k]) : std::string(h.bytes_of(h.split(h.value_of(std::string(paths[k]))).second));
        };

        std::vector<bool> skip = detail::own_files(h, in, paths, logged);
        const bool drops_own = std::find(skip.begin(), skip.end(), true) != skip.end();
        if (!in.reworks_selection() && !drops_own) return;

        // The run's order: the listing's, or --sort's (then held here).
        std::vector<std::uint32_t> sorted;
        if (in.order != Order::listing) {
            sorted.resize(paths.size());
            std::iota(sorted.begin(), sorted.end(), std::uint32_t{0});
            std::vector<SortKey> keys(paths.size());
            for (std::size_t k = 0; k < paths.size(); ++k) {
                if (skip[k]) continue;
                const V path = h.value_of(std::string(paths[k]));
                auto [folder, name] = h.split(path);
                keys[k].folder = h.bytes_of(folder);
                keys[k].name = h.bytes_of(name);
                if (in.order == Order::time) keys[k].mtime = h.mtime(path);
            }
            std::stable_sort(sorted.begin(), sorted.end(),
                             [&](std::size_t a, std::size_t b) { return sorts_before(keys[a], keys[b], in.order); });
        }
        const auto in_order = [&](std::size_t n) { return sorted.empty() ? n : std::size_t{sorted[n]}; };

        if (in.update) {
            // Each image against every line logging its name (under either
            // padding of its column), in the log's order, a batch of pairs
            // compared at once; in the run's order, each image takes the
            // first of them that holds its bytes and that no image before
            // took.
            struct Pair {
                std::uint64_t line;  // the line's id
                std::uint32_t image, hex;
            };
            // What a copy keeps of its image's name: the extension, or
            // with --pairs the rest of the name from its stem's end.
            const auto ext_of = [&](const std::string& label) {
                if (!in.group) return std::string(h.bytes_of(h.splitext(h.value_of(label)).second));
                const std::string name(h.bytes_of(h.split(h.value_of(label)).second));
                return name.substr(stem_length(name));
            };
            const V& to_dir = h.get(Name::to_dir);
            const auto copy_of = [&](const Pair& p) { return logged.copy_name(p.hex, ext_of(label_of(p.image))); };
            // The lines taken, by their ids.
            std::vector<bool> claimed(logged.lines(), false);
            std::vector<Pair> pairs;
            const auto compare = [&] {
                std::vector<std::pair<V, V>> files;
                files.reserve(pairs.size());
                for (const Pair& p : pairs) {
                    files.emplace_back(h.value_of(std::string(paths[p.image])), h.join(to_dir, h.value_of(copy_of(p))));
                }
                const std::vector<bool> same =
                    h.same_contents(files, in.every_byte ? Compare::every_byte : Compare::edges);
                for (std::size_t n = 0; n < pairs.size(); ++n) {
                    const Pair& p = pairs[n];
                    if (!same[n] || skip[p.image] || claimed[p.line]) continue;
                    claimed[p.line] = true;
                    skip[p.image] = true;
                    ++outcome.already_there;
                    // --pairs joins a group's logged stem through them.
                    if (outcome.list_skipped || in.group) {
                        outcome.skipped.push_back({label_of(p.image), copy_of(p), std::string(paths[p.image])});
                    }
                }
                pairs.clear();
            };
            for (std::size_t n = 0; n < paths.size(); ++n) {
                const std::size_t k = in_order(n);
                if (skip[k]) continue;
                const std::string label = label_of(k);
                for (const auto& f : logged.find(label, ext_of(label))) {
                    pairs.push_back({f.id, static_cast<std::uint32_t>(k), f.hex});
                }
                if (pairs.size() >= kCompareBatch) compare();
            }
            if (!pairs.empty()) compare();
        }

        V new_paths = h.new_list();
        V new_labels = h.new_list();
        for (std::size_t n = 0; n < paths.size(); ++n) {
            const std::size_t k = in_order(n);
            if (skip[k]) continue;
            h.append(new_paths, h.value_of(std::string(paths[k])));
            if (labelled) h.append(new_labels, h.value_of(std::string(labels[k])));
        }
        h.bind(Name::paths, std::move(new_paths));
        if (labelled) h.bind(Name::labels, std::move(new_labels));
    });
}

}  // namespace varnolt::job
