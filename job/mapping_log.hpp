// The mapping log read back, for -u, and the sort keys of --sort.
//
// A mapping line is the name padded to the name column, " -> ", the copy's
// name and a line end. The column is padded in bytes by one system and in
// characters by another (Windows fills it as its ANSI code page's one byte
// per character does), so a name is looked up under both paddings; a log
// carries across systems. A name may hold line ends and " -> " itself (a
// list of NUL-terminated entries, or a folder's entry, gives such names),
// and so may the prefix.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inputs.hpp"
#include "names.hpp"

namespace varnolt::job {

// Whether `copy` has the form of a copy's name: the run's `prefix`, 8
// hexadecimal digits, then an extension (a dot and no path separator).
inline bool is_copy_name(std::string_view copy, std::string_view prefix) {
    if (!copy.starts_with(prefix)) return false;
    copy.remove_prefix(prefix.size());
    if (copy.size() < 8) return false;
    for (const char c : copy.substr(0, 8)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    const auto ext = copy.substr(8);
    return ext.empty() || (ext.front() == '.' && ext.find_first_of("/\\") == std::string_view::npos);
}

// Reads one line as a mapping line of this prefix: the first column, " -> ",
// then the copy's name (is_copy_name), then its line end ("\n" or "\r\n").
// The copy's name is what follows the last " -> " followed by the prefix.
// False for a line that is no mapping line of this prefix. `column` and
// `copy` are set on success; the column has at least `min_column` bytes.
inline bool read_mapping_line(std::string_view line, std::string_view prefix, std::string& column, std::string& copy,
                              std::size_t min_column = kNameColumn) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string separator = " -> " + std::string(prefix);
    const auto at = line.rfind(separator);
    if (at == std::string_view::npos || at < min_column || !is_copy_name(line.substr(at + 4), prefix)) return false;
    column = std::string(line.substr(0, at));
    copy = std::string(line.substr(at + 4));
    return true;
}

// The first columns a mapping line of `name` has: the name padded to the
// name column in bytes, and in characters (every byte but a UTF-8
// continuation byte starts one) where that differs.
inline std::vector<std::string> columns_of(std::string_view name) {
    std::size_t characters = 0;
    for (const char c : name) characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    std::vector<std::string> out;
    std::string bytes(name);
    if (bytes.size() < kNameColumn) bytes.append(kNameColumn - bytes.size(), ' ');
    out.push_back(std::move(bytes));
    if (characters != name.size() && characters < kNameColumn) {
        std::string chars(name);
        chars.append(kNameColumn - characters, ' ');
        out.push_back(std::move(chars));
    }
    return out;
}

// A mapping log read back whole, for -u: its bytes once, as the file holds
// them, with two indices into them (a few bytes per line, no copy of a
// line). Its lines are not parsed on their own: a name may hold line ends
// and " -> " itself, so where a line starts its name is known only from the
// names the run selected. A line of the image `name` is looked for as the
// run writes it, column, " -> ", prefix, 8 hexadecimal digits, the name's
// extension and a line end, at the start of a line; as written by a system
// whose text mode writes every "\n" as "\r\n" too.
class MappingLog {
public:
    MappingLog() = default;
    // `text` stays valid while `keep` (what owns it) is held.
    MappingLog(std::string_view text, std::shared_ptr<const void> keep, std::string_view prefix)
        : text_(text), keep_(std::move(keep)), prefix_(prefix) {
        starts_.reserve(static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')) + 1);
        for (std::size_t at = 0; at < text_.size();) {
            starts_.push_back(key_hash(text_.substr(at)) << kOffsetBits | at);
            const auto end = text_.find('\n', at);
            if (end == std::string_view::npos) break;
            at = end + 1;
        }
        std::sort(starts_.begin(), starts_.end());
    }

    // A line found for an image: its number among the log's lines (in no
    // order), where it starts (the log's order) and the copy's 8
    // hexadecimal digits.
    struct Found {
        std::size_t id;
        std::size_t line;
        std::uint32_t hex;
    };

    // How many lines the log has: a line's `id` is below it.
    std::size_t lines() const { return starts_.size(); }

    // The lines that log a copy of the image `name` (under either padding
    // of its column) whose extension is `ext`, in the log's order.
    std::vector<Found> find(std::string_view name, std::string_view ext) const {
        std::vector<Found> found;
        for (const auto& column : columns_of(name)) {
            const std::uint64_t key = key_hash(column);
            auto it = std::lower_bound(starts_.begin(), starts_.end(), key << kOffsetBits);
            for (; it != starts_.end() && *it >> kOffsetBits == key; ++it) {
                const std::size_t start = *it & kOffsetMask;
                for (const bool crlf : {false, true}) {
                    std::size_t at = start;
                    std::optional<std::uint32_t> hex;
                    if (follows(at, column, crlf) && follows(at, " -> ", crlf) && follows(at, prefix_, crlf) &&
                        (hex = hex_value(at)) && follows(at += 8, ext, crlf) && ends_line(at, crlf)) {
                        found.push_back({static_cast<std::size_t>(it - starts_.begin()), start, *hex});
                        break;
                    }
                }
            }
        }
        std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.line < b.line; });
        found.erase(std::unique(found.begin(), found.end(),
                                [](const Found& a, const Found& b) { return a.line == b.line; }),
                    found.end());
        return found;
    }

    // Whether a line of the log names the copy `file` (a file name).
    bool names_copy(std::string_view file) const {
        if (!is_copy_name(file, prefix_)) return false;
        if (!indexed_copies_) index_copies();
        const auto value = *hex_of(file.substr(prefix_.size(), 8));
        const auto ext = file.substr(prefix_.size() + 8);
        auto it = std::lower_bound(copies_.begin(), copies_.end(), Copy{value, false, 0});
        for (; it != copies_.end() && it->hex == value; ++it) {
            std::size_t at = it->rest;
            if (follows(at, ext, it->crlf) && ends_line(at, it->crlf)) return true;
        }
        return false;
    }

    // A copy's file name: the prefix, `hex` written out, `ext`.
    std::string copy_name(std::uint32_t hex, std::string_view ext) const {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out(prefix_);
        for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(hex >> shift) & 0xf];
        out += ext;
        return out;
    }

private:
    // A line start: its key's hash in the top bits, its offset below (a
    // log held in memory is far smaller than 2^40 bytes).
    static constexpr int kOffsetBits = 40;
    static constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
    struct Copy {
        std::uint32_t hex;
        bool crlf;
        std::size_t rest;  // the offset just after the digits
        bool operator<(const Copy& o) const { return hex < o.hex; }
    };

    // Where the log names copies: each " -> " with the prefix and 8
    // hexadecimal digits, in both forms; made at the first question, as
    // only a run whose sources hold copies' names asks.
    void index_copies() const {
        indexed_copies_ = true;
        for (const bool crlf : {false, true}) {
            const std::string arrow = in_form(" -> " + prefix_, crlf);
            if (crlf && arrow == in_form(" -> " + prefix_, false)) break;
            for (auto at = text_.find(arrow); at != std::string_view::npos; at = text_.find(arrow, at + 1)) {
                const std::size_t hex = at + arrow.size();
                if (const auto value = hex_value(hex)) copies_.push_back({*value, crlf, hex + 8});
            }
        }
        std::sort(copies_.begin(), copies_.end());
    }

    // A line start's key: its bytes up to the name column or its first line
    // end, whichever comes first, as both forms of the line have them.
    static std::uint64_t key_hash(std::string_view s) {
        s = s.substr(0, std::min(s.size(), kNameColumn));
        s = s.substr(0, std::min(s.size(), s.find_first_of("\r\n")));
        return static_cast<std::uint64_t>(std::hash<std::string_view>{}(s)) >> kOffsetBits;
    }
    static std::string in_form(std::string_view s, bool crlf) {
        std::string out;
        for (const char c : s) {
            if (crlf && c == '\n') out += '\r';
            out += c;
        }
        return out;
    }
    static std::optional<std::uint32_t> hex_of(std::string_view digits) {
        if (digits.size() != 8) return std::nullopt;
        std::uint32_t value = 0;
        for (const char c : digits) {
            if (c >= '0' && c <= '9') {
                value = value << 4 | static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value = value << 4 | static_cast<std::uint32_t>(c - 'a' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    }
    std::optional<std::uint32_t> hex_value(std::size_t at) const {
        return at + 8 <= text_.size() ? hex_of(text_.substr(at, 8)) : std::nullopt;
    }
    // Whether `part` (a "\n" in it as "\r\n" when `crlf`) is at `at`; moves
    // `at` past it.
    bool follows(std::size_t& at, std::string_view part, bool crlf) const {
        for (const char c : part) {
            if (crlf && c == '\n') {
                if (at >= text_.size() || text_[at] != '\r') return false;
                ++at;
            }
            if (at >= text_.size() || text_[at] != c) return false;
            ++at;
        }
        return true;
    }
    // A line end at `at`: "\r\n", or in a log of "\n" line ends "\n" too.
    bool ends_line(std::size_t at, bool crlf) const {
        std::size_t end = at;
        return follows(end, "\r\n", false) || (!crlf && follows(end, "\n", false));
    }

    std::string_view text_;
    std::shared_ptr<const void> keep_;
    std::string prefix_;
    std::vector<std::uint64_t> starts_;
    mutable bool indexed_copies_ = false;
    mutable std::vector<Copy> copies_;
};

// Sort key parts for --sort: the image's folder and name (bytes), and its
// modification time.
struct SortKey {
    std::string folder;
    std::string name;
    std::int64_t mtime = 0;
};

inline bool sorts_before(const SortKey& a, const SortKey& b, Order order) {
    if (a.folder != b.folder) return a.folder < b.folder;
    if (order == Order::time && a.mtime != b.mtime) return a.mtime < b.mtime;
    return a.name < b.name;
}

}  // namespace varnolt::job
