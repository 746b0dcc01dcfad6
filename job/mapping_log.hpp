// The mapping log read back, for -u, and the sort keys of --sort.
//
// A mapping line is the name padded to the name column, " -> ", the copy's
// name and a line end. The column is padded in bytes by one system and in
// characters by another (Windows fills it as its ANSI code page's one byte
// per character does), so a name is looked up under both paddings; a log
// carries across systems. A name may hold a line end itself (a list of
// NUL-terminated entries gives such names), and its mapping line is then
// read back across the lines it spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "inputs.hpp"
#include "names.hpp"

namespace varnolt::job {

// A mapping line read back: the first columns it may have been written
// with (the name padded to the name column; more than one when it follows
// lines that may be the start of its name), and the copy's name.
struct LoggedCopy {
    std::vector<std::string> columns;
    std::string copy;
};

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

// Reads a mapping log's line back. The line is the first column, " -> ",
// then the copy's name (is_copy_name), then its line end ("\n" or "\r\n").
// Names may hold " -> " themselves, so the copy's name is what follows the
// last " -> " followed by the prefix. A name with trailing spaces, once
// padded, reads as the same column as the name without them; matching
// compares whole columns, so each logged copy still serves only one image.
// False for a line that is no mapping line of this prefix (such as a last
// one cut short inside the copy's name, or one naming a file outside the
// destination). `column` and `copy` are set on success. `min_column`: the
// fewest bytes the column has on this line (less where the name began on
// lines before).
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

// The longest name, in bytes, that a mapping line spanning several lines
// is looked for: a path below a source folder at most.
inline constexpr std::size_t kLongestName = 4096;

// The mapping lines of a log read as `lines` (each with its line end, as a
// file's lines come). A line that is no mapping line may be the start of a
// name that holds a line end: the lines before a mapping line, up to
// kLongestName bytes, give it further columns to be found under.
template <class Lines>
std::vector<LoggedCopy> read_mapping_log(const Lines& lines, std::string_view prefix) {
    std::vector<LoggedCopy> copies;
    // Lines that are no mapping line, the latest last, and their bytes.
    std::deque<std::string_view> pending;
    std::size_t pending_bytes = 0;
    for (const auto& item : lines) {
        const std::string_view line(item);
        LoggedCopy c;
        std::string column;
        // After lines that may begin its name, a line's own column may be
        // shorter than the name column.
        if (!read_mapping_line(line, prefix, column, c.copy, pending.empty() ? kNameColumn : 0)) {
            pending.push_back(line);
            pending_bytes += line.size();
            while (pending_bytes > kLongestName + kNameColumn) {
                pending_bytes -= pending.front().size();
                pending.pop_front();
            }
            continue;
        }
        // The name alone, then with ever more of the lines before it; a
        // column is never shorter than the name column.
        if (column.size() >= kNameColumn) c.columns.push_back(column);
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            if (!it->ends_with('\n')) break;
            std::string start(*it);
            // A line end written as "\r\n" stands for the name's "\n".
            if (start.ends_with("\r\n")) start.erase(start.size() - 2, 1);
            column.insert(0, start);
            if (column.size() >= kNameColumn) c.columns.push_back(column);
        }
        pending.clear();
        pending_bytes = 0;
        if (!c.columns.empty()) copies.push_back(std::move(c));
    }
    return copies;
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
