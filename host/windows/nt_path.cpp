#include "nt_path.hpp"

#include <cstddef>

#include "text.hpp"

namespace varnolt::windows::nt_path {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (ascii_lower(a[k]) != ascii_lower(b[k])) return false;
    }
    return true;
}

// Bytes of the UTF-8 sequence that starts with `lead` (1 for anything else).
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xf0 && lead < 0xf8) return 4;
    if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
    if (lead >= 0xc0) return 2;
    return 1;
}

std::size_t find_sep(std::string_view p, std::size_t from) {
    for (std::size_t k = from; k < p.size(); ++k) {
        if (is_sep(p[k])) return k;
    }
    return std::string_view::npos;
}

}  // namespace

std::pair<std::string, std::string> splitdrive(std::string_view p) {
    if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
        // UNC shares, \\server\share or \\?\UNC\server\share; devices,
        // \\.\device or \\?\device.
        static constexpr std::string_view kUncPrefix = "\\\\?\\unc\\";
        bool unc_prefix = p.size() >= kUncPrefix.size();
        for (std::size_t k = 0; unc_prefix && k < kUncPrefix.size(); ++k) {
            const char c = is_sep(p[k]) ? '\\' : ascii_lower(p[k]);
            unc_prefix = c == kUncPrefix[k];
        }
        const auto index = find_sep(p, unc_prefix ? kUncPrefix.size() : 2);
        if (index == std::string_view::npos) return {std::string(p), {}};
        const auto index2 = find_sep(p, index + 1);
        if (index2 == std::string_view::npos) return {std::string(p), {}};
        return {std::string(p.substr(0, index2)), std::string(p.substr(index2))};
    }
    // A drive: one character, then ':'.
    if (!p.empty()) {
        const auto first = sequence_length(static_cast<unsigned char>(p[0]));
        if (first < p.size() && p[first] == ':') {
            return {std::string(p.substr(0, first + 1)), std::string(p.substr(first + 1))};
        }
    }
    return {{}, std::string(p)};
}

std::string join(std::string_view a, std::string_view b) {
    auto [result_drive, result_path] = splitdrive(a);
    auto [b_drive, b_path] = splitdrive(b);
    if (!b_path.empty() && is_sep(b_path.front())) {
        // The second part is absolute.
        if (!b_drive.empty() || result_drive.empty()) result_drive = b_drive;
        result_path = b_path;
    } else if (!b_drive.empty() && b_drive != result_drive && !equal_ignoring_case(b_drive, result_drive)) {
        // Another drive: the first part is left out entirely.
        result_drive = b_drive;
        result_path = b_path;
    } else {
        // The same drive, perhaps in another case, or none: relative to the
        // first part.
        if (!b_drive.empty()) result_drive = b_drive;
        if (!result_path.empty() && !is_sep(result_path.back())) result_path += '\\';
        result_path += b_path;
    }
    // A separator between a UNC share and a relative path.
    if (!result_path.empty() && !is_sep(result_path.front()) && !result_drive.empty() && result_drive.back() != ':') {
        return result_drive + '\\' + result_path;
    }
    return result_drive + result_path;
}

std::pair<std::string, std::string> split(std::string_view p) {
    auto [drive, rest] = splitdrive(p);
    std::size_t cut = rest.size();
    while (cut > 0 && !is_sep(rest[cut - 1])) --cut;
    std::string_view head = std::string_view(rest).substr(0, cut);
    const std::string_view tail = std::string_view(rest).substr(cut);
    // Trailing separators go, unless the head is nothing but separators.
    std::size_t keep = head.size();
    while (keep > 0 && is_sep(head[keep - 1])) --keep;
    if (keep > 0) head = head.substr(0, keep);
    return {drive + std::string(head), std::string(tail)};
}

std::pair<std::string, std::string> splitext(std::string_view p) {
    std::size_t sep = std::string_view::npos;
    for (std::size_t k = p.size(); k > 0; --k) {
        if (is_sep(p[k - 1])) {
            sep = k - 1;
            break;
        }
    }
    const auto dot = p.rfind('.');
    if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
        // A name made only of dots up to the last one has no extension.
        for (auto k = sep == std::string_view::npos ? 0 : sep + 1; k < dot; ++k) {
            if (p[k] != '.') return {std::string(p.substr(0, dot)), std::string(p.substr(dot))};
        }
    }
    return {std::string(p), std::string()};
}

}  // namespace varnolt::windows::nt_path
