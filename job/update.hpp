// The command's steps around the selection: the copies the mapping log
// names, read for -u once the log is open (and so locked against another
// run), and the selected list reworked: --sort's order, -u's images that
// are there already, and the log and its copies, which are never sources.
// A host that is no command host (the module's) has none of these steps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// The module's run reads no logged copies and reworks nothing.
template <Host H>
std::vector<LoggedCopy> read_logged_copies(H&, const Inputs&) {
    return {};
}
template <Host H>
void rework_selection(H&, const Inputs&, bool, const std::vector<LoggedCopy>&, Outcome&) {}

// With -u, the copies the open mapping log names. It is read through a
// second opening, while this run's own holds the log, so that a second run
// cannot read it between another's reading and its first line.
template <CommandHost H>
std::vector<LoggedCopy> read_logged_copies(H& h, const Inputs& in) {
    using V = typename H::Value;
    if (!in.update) return {};
    return at(kLogLine, [&] {
        const V log = h.join(h.get(Name::to_dir), h.get(Name::file_name));
        // A dry run opens no log: one that is not there names no copies.
        if (!h.isfile(log)) return std::vector<LoggedCopy>{};
        const V file = h.open(log, Text::read_mode);
        h.bind(Name::logged, h.readlines(file));
        h.close(file);
        const V prefix = h.get(Name::prefix);
        const std::string p = h.is_none(prefix) ? std::string() : std::string(h.bytes_of(prefix));
        std::vector<std::string> lines;
        h.for_each(h.get(Name::logged), [&](V line) { lines.emplace_back(h.bytes_of(line)); });
        return read_mapping_log(lines, std::string_view(p));
    });
}

namespace detail {

// The images of `paths` that are the mapping log, or with -u one of the
// copies it names: the selection took them where the log's folder is a
// source folder (DST = SRC, or DST among SRC's folders).
template <CommandHost H>
std::vector<bool> own_files(H& h, const Inputs& in, const std::vector<std::string>& paths,
                            const std::vector<LoggedCopy>& logged) {
    using V = typename H::Value;
    std::vector<bool> own(paths.size(), false);
    const V to_dir = h.get(Name::to_dir);
    const auto folder_of = [&](const V& path) {
        std::string folder(h.bytes_of(h.split(path).first));
        return folder.empty() ? std::string(".") : folder;
    };
    const V log = h.join(to_dir, h.get(Name::file_name));
    const std::string log_folder = folder_of(log);
    std::unordered_set<std::string> names{std::string(h.bytes_of(h.split(log).second))};
    if (in.update) {
        for (const auto& c : logged) names.emplace(h.bytes_of(h.split(h.join(to_dir, h.value_of(c.copy))).second));
    }
    // Whether each folder met is the log's, asked once per folder.
    std::unordered_map<std::string, bool> is_log_folder;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const V path = h.value_of(paths[k]);
        if (!names.contains(std::string(h.bytes_of(h.split(path).second)))) continue;
        const std::string folder = folder_of(path);
        auto it = is_log_folder.find(folder);
        if (it == is_log_folder.end()) {
            it = is_log_folder.emplace(folder, h.same_file(h.value_of(folder), h.value_of(log_folder))).first;
        }
        own[k] = it->second;
    }
    return own;
}

}  // namespace detail

// --sort, -u and the run's own files over the selected list: the images in
// the order asked, without those whose copy is in the destination already
// and without the mapping log and its copies. `logged` are the mapping
// log's copies (each serves one image at most); `labelled`: the selection
// named its images in `labels`.
template <CommandHost H>
void rework_selection(H& h, const Inputs& in, bool labelled, const std::vector<LoggedCopy>& logged, Outcome& outcome) {
    using V = typename H::Value;
    at(kReworkLine, [&] {
        std::vector<std::string> paths, labels;
        h.for_each(h.get(Name::paths), [&](V p) { paths.emplace_back(h.bytes_of(p)); });
        if (labelled) h.for_each(h.get(Name::labels), [&](V l) { labels.emplace_back(h.bytes_of(l)); });
        const auto label_of = [&](std::size_t k) {
            return labelled ? labels[k] : std::string(h.bytes_of(h.split(h.value_of(paths[k])).second));
        };

        std::vector<bool> skip = detail::own_files(h, in, paths, logged);
        const bool drops_own = std::find(skip.begin(), skip.end(), true) != skip.end();
        if (!in.reworks_selection() && !drops_own) return;

        std::vector<std::size_t> order(paths.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        if (in.order != Order::listing) {
            std::vector<SortKey> keys(paths.size());
            for (std::size_t k = 0; k < paths.size(); ++k) {
                if (skip[k]) continue;
                const V path = h.value_of(paths[k]);
                auto [folder, name] = h.split(path);
                keys[k].folder = h.bytes_of(folder);
                keys[k].name = h.bytes_of(name);
                if (in.order == Order::time) keys[k].mtime = h.mtime(path);
            }
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return sorts_before(keys[a], keys[b], in.order); });
        }

        if (in.update) {
            // Each image against every logged copy of its name (under either
            // padding of its column), compared at once; then, in the run's
            // order, each image takes the first of them that holds its bytes
            // and that no image before took.
            std::unordered_multimap<std::string, std::size_t> by_column;
            for (std::size_t c = 0; c < logged.size(); ++c) {
                for (const auto& column : logged[c].columns) by_column.emplace(column, c);
            }
            struct Pair {
                std::size_t image, copy;
            };
            std::vector<Pair> pairs;
            std::vector<std::string> label(paths.size());
            const V to_dir = h.get(Name::to_dir);
            for (const std::size_t k : order) {
                if (skip[k]) continue;
                label[k] = label_of(k);
                const std::size_t from = pairs.size();
                for (const auto& column : columns_of(label[k])) {
                    const auto [first, last] = by_column.equal_range(column);
                    for (auto it = first; it != last; ++it) pairs.push_back({k, it->second});
                }
                // Earlier lines first: the log's order, whatever the map's;
                // a copy found under two columns once.
                std::sort(pairs.begin() + static_cast<std::ptrdiff_t>(from), pairs.end(),
                          [](const Pair& a, const Pair& b) { return a.copy < b.copy; });
                pairs.erase(std::unique(pairs.begin() + static_cast<std::ptrdiff_t>(from), pairs.end(),
                                        [](const Pair& a, const Pair& b) { return a.copy == b.copy; }),
                            pairs.end());
            }
            std::vector<std::pair<V, V>> files;
            for (const auto& p : pairs) {
                files.emplace_back(h.value_of(paths[p.image]), h.join(to_dir, h.value_of(logged[p.copy].copy)));
            }
            const std::vector<bool> same = h.same_contents(files, in.every_byte ? Compare::every_byte : Compare::edges);
            std::vector<bool> claimed(logged.size(), false);
            for (std::size_t n = 0; n < pairs.size(); ++n) {
                const auto [k, c] = pairs[n];
                if (!same[n] || skip[k] || claimed[c]) continue;
                claimed[c] = true;
                skip[k] = true;
                outcome.skipped.push_back({label[k], logged[c].copy, paths[k]});
            }
        }

        V new_paths = h.new_list();
        V new_labels = h.new_list();
        for (const std::size_t k : order) {
            if (skip[k]) continue;
            h.append(new_paths, h.value_of(paths[k]));
            if (labelled) h.append(new_labels, h.value_of(labels[k]));
        }
        h.bind(Name::paths, std::move(new_paths));
        if (labelled) h.bind(Name::labels, std::move(new_labels));
    });
}

}  // namespace varnolt::job
