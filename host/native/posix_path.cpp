#include "posix_path.hpp"

namespace varnolt::native::posix_path {

void join(std::string_view a, std::string_view b, std::string& out) {
    if (!b.empty() && b.front() == '/') {
        out.assign(b);
        return;
    }
    out.assign(a);
    if (!out.empty() && out.back() != '/') out += '/';
    out += b;
}

std::string join(std::string_view a, std::string_view b) {
    std::string out;
    join(a, b, out);
    return out;
}

std::pair<std::string_view, std::string_view> split_views(std::string_view p) {
    const auto cut = p.rfind('/') + 1;  // npos + 1 == 0: no separator
    std::string_view head = p.substr(0, cut);
    std::string_view tail = p.substr(cut);
    // Trailing separators go, unless the head is nothing but separators.
    if (head.find_first_not_of('/') != std::string_view::npos) {
        head.remove_suffix(head.size() - (head.find_last_not_of('/') + 1));
    }
    return {head, tail};
}

std::pair<std::string, std::string> split(std::string_view p) {
    const auto [head, tail] = split_views(p);
    return {std::string(head), std::string(tail)};
}

std::pair<std::string_view, std::string_view> splitext_views(std::string_view p) {
    const auto sep = p.rfind('/');
    const auto dot = p.rfind('.');
    const auto name_start = sep == std::string_view::npos ? 0 : sep + 1;
    if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
        // A name made only of dots up to the last one has no extension.
        for (auto k = name_start; k < dot; ++k) {
            if (p[k] != '.') return {p.substr(0, dot), p.substr(dot)};
        }
    }
    return {p, std::string_view()};
}

std::pair<std::string, std::string> splitext(std::string_view p) {
    const auto [root, ext] = splitext_views(p);
    return {std::string(root), std::string(ext)};
}

}  // namespace varnolt::native::posix_path
