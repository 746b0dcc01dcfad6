// Source selection: turns the first argument into the ordered list of
// source image paths, `paths`.
//
// A source that is an existing regular file is a list file, one path per
// line; anything else is taken as a folder whose entries are scanned. Only
// names ending in ".jpg" are taken, in either mode, unless the inputs name
// other endings. With -r, `labels` holds each selected image's path below
// the source folder, the name it goes by; --sort and -u rework the list
// once it is made.
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "failure.hpp"
#include "host.hpp"
#include "inputs.hpp"

namespace varnolt::job {

// Reported line of the steps that rework the selected list: they end the
// selection, before its size is taken.
inline constexpr int kReworkLine = 37;

// Whether the selection takes the name or path `v`.
template <Host H>
bool is_selected(H& h, const Inputs& in, const typename H::Value& v) {
    if constexpr (CommandHost<H>) {
        if (!in.own_suffix_test()) return takes(in, h.bytes_of(v));
    }
    return h.endswith(v, Text::jpg);
}

// The copies the mapping log names, read before it is opened again, for -u.
// A missing log names none.
template <CommandHost H>
std::vector<LoggedCopy> read_logged_copies(H& h) {
    using V = typename H::Value;
    std::vector<LoggedCopy> copies;
    const V log = h.join(h.get(Name::to_dir), h.get(Name::file_name));
    if (!h.isfile(log)) return copies;
    const V file = h.open(log, Text::read_mode);
    h.bind(Name::logged, h.readlines(file));
    h.close(file);
    const V prefix = h.get(Name::prefix);
    const std::string p = h.is_none(prefix) ? std::string() : std::string(h.bytes_of(prefix));
    h.for_each(h.get(Name::logged), [&](V line) {
        LoggedCopy c;
        if (read_mapping_line(h.bytes_of(line), p, c)) copies.push_back(std::move(c));
    });
    return copies;
}

// --sort and -u over the selected list: the images in the order asked,
// without those whose copy is in the destination already. `logged` are the
// mapping log's copies (each serves one image at most); `labelled`: the
// selection named its images in `labels`.
template <CommandHost H>
void rework_selection(H& h, const Inputs& in, bool labelled, const std::vector<LoggedCopy>& logged,
                      Outcome& outcome) {
    using V = typename H::Value;
    std::vector<std::string> paths, labels;
    h.for_each(h.get(Name::paths), [&](V p) { paths.emplace_back(h.bytes_of(p)); });
    if (labelled) h.for_each(h.get(Name::labels), [&](V l) { labels.emplace_back(h.bytes_of(l)); });
    const auto label_of = [&](std::size_t k) {
        return labelled ? labels[k] : std::string(h.bytes_of(h.split(h.value_of(paths[k])).second));
    };

    std::vector<std::size_t> order(paths.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (in.order != Order::listing) {
        std::vector<SortKey> keys(paths.size());
        for (std::size_t k = 0; k < paths.size(); ++k) {
            const V path = h.value_of(paths[k]);
            auto [folder, name] = h.split(path);
            keys[k].folder = h.bytes_of(folder);
            keys[k].name = h.bytes_of(name);
            if (in.order == Order::time) keys[k].mtime = h.mtime(path);
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return sorts_before(keys[a], keys[b], in.order); });
    }

    std::vector<bool> skip(paths.size(), false);
    if (in.update) {
        // Each image against every logged copy of its name, compared at once;
        // then, in the run's order, each image takes the first of them that
        // holds its bytes and that no image before took.
        std::unordered_multimap<std::string, std::size_t> by_column;
        for (std::size_t c = 0; c < logged.size(); ++c) by_column.emplace(logged[c].column, c);
        struct Pair {
            std::size_t image, copy;
        };
        std::vector<Pair> pairs;
        std::vector<std::pair<V, V>> files;
        std::vector<std::string> label(paths.size());
        const V to_dir = h.get(Name::to_dir);
        // An image's first column as this host writes it (padded in bytes,
        // or in characters where the log is read so).
        const V no_copy = h.value_of(std::string());
        const auto column_of = [&](const std::string& name) {
            std::string line(h.bytes_of(h.format(Text::mapping_format, h.value_of(name), no_copy)));
            const std::string_view tail = " -> \n";
            if (line.ends_with(tail)) line.resize(line.size() - tail.size());
            return line;
        };
        for (const std::size_t k : order) {
            label[k] = label_of(k);
            const auto [first, last] = by_column.equal_range(column_of(label[k]));
            const std::size_t from = pairs.size();
            for (auto it = first; it != last; ++it) pairs.push_back({k, it->second});
            // Earlier lines first: the log's order, whatever the map's.
            std::sort(pairs.begin() + static_cast<std::ptrdiff_t>(from), pairs.end(),
                      [](const Pair& a, const Pair& b) { return a.copy < b.copy; });
        }
        for (const auto& p : pairs) {
            files.emplace_back(h.value_of(paths[p.image]), h.join(to_dir, h.value_of(logged[p.copy].copy)));
        }
        const std::vector<bool> same = h.same_contents(files);
        std::vector<bool> claimed(logged.size(), false);
        for (std::size_t n = 0; n < pairs.size(); ++n) {
            const auto [k, c] = pairs[n];
            if (!same[n] || skip[k] || claimed[c]) continue;
            claimed[c] = true;
            skip[k] = true;
            outcome.skipped.push_back({label[k], logged[c].copy});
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
}

// Returns whether the images are named by their `labels` (-r on a folder).
template <Host H>
bool select_sources(H& h, const Inputs& in = {}) {
    using V = typename H::Value;
    at(22, [&] { h.bind(Name::paths, h.new_list()); });

    if (at(23, [&] { return h.isfile(h.get(Name::from_dir)); })) {
        at(24, [&] { h.bind(Name::f, h.open(h.get(Name::from_dir), Text::read_mode)); });
        at(25, [&] {
            V f = h.get(Name::f);
            h.bind(Name::lines, h.readlines(f));
            // No later step reads the list file: close it now.
            h.close(f);
        });
        at(26, [&] {
            h.for_each(h.get(Name::lines), [&](V line) {
                h.bind(Name::line, std::move(line));
                V path = at(27, [&] { return h.strip(h.get(Name::line), Text::newline); });
                if (at(27, [&] { return is_selected(h, in, path); })) {
                    at(29, [&] { h.append(h.get(Name::paths), path); });
                }
            });
        });
        return false;
    }

    // -r names each image by its path below the source folder; a list
    // file's paths are taken as they are.
    bool tree = false;
    if constexpr (CommandHost<H>) {
        tree = in.recursive;
        if (tree) {
            at(31, [&] {
                h.bind(Name::labels, h.new_list());
                h.bind(Name::names, h.listdir_tree(h.get(Name::from_dir)));
            });
        }
    }
    if (!tree) at(31, [&] { h.bind(Name::names, h.listdir(h.get(Name::from_dir))); });
    at(32, [&] {
        h.for_each(h.get(Name::names), [&](V name) {
            h.bind(Name::name, std::move(name));
            if (at(33, [&] { return is_selected(h, in, h.get(Name::name)); })) {
                at(35, [&] {
                    h.append(h.get(Name::paths), h.join(h.get(Name::from_dir), h.get(Name::name)));
                    if (tree) h.append(h.get(Name::labels), h.get(Name::name));
                });
            }
        });
    });
    return tree;
}

}  // namespace varnolt::job
