// Names as the command shows them: quoted in its messages, so that any name
// reaches a terminal as printable text that a shell reads back as that
// name; and, in the lines it prints to a terminal, with each character that
// could move the cursor or recolour the screen shown as '?'. Names are
// taken as UTF-8: a valid sequence of a character other than a control one
// is printable, every other byte is not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnolt::common {

namespace detail {

// The length of the character at `s[k]` when it is printable, else 0.
inline std::size_t printable_length(std::string_view s, std::size_t k) {
    const auto byte = [&](std::size_t n) { return static_cast<unsigned char>(s[n]); };
    const unsigned char c = byte(k);
    if (c < 0x80) return c >= 0x20 && c != 0x7f ? 1 : 0;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        if (c == 0xe0) low = 0xa0;
        if (c == 0xed) high = 0x9f;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        if (c == 0xf0) low = 0x90;
        if (c == 0xf4) high = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (k + length > s.size()) return 0;
    for (std::size_t n = 1; n < length; ++n) {
        const unsigned char b = byte(k + n);
        if (n == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xbf)) return 0;
    }
    // U+0080 to U+009F are control characters.
    if (c == 0xc2 && byte(k + 1) < 0xa0) return 0;
    return length;
}

// Whether the character `c` keeps a name that holds a single quote fit
// for double quotes, where the shell and a C reader take it alike.
inline bool fits_double_quotes(char c, std::size_t k) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c == '#' || c == '~') return k == 0;
    return std::string_view(" %+,-./:@]_'").find(c) != std::string_view::npos;
}

}  // namespace detail

// `name` quoted for a message as a shell would read it back:
//   photo.jpg   -> 'photo.jpg'       a b        -> 'a b'
//   it's        -> "it's"            it's $x    -> 'it'\''s $x'
//   a<LF>b      -> 'a'$'\n''b'       bad<ESC>[m -> 'bad'$'\033''[m'
// Control characters and bytes that are no UTF-8 go as escapes in $'...'
// (\0 \a \b \t \n \v \f \r, else three octal digits), so no byte of the name
// can act on the terminal, and a NUL byte does not end the message.
inline std::string quote_path(std::string_view name) {
    bool quote = false, escapes = false, fits = true;
    for (std::size_t k = 0; k < name.size();) {
        const std::size_t n = detail::printable_length(name, k);
        if (n == 0) {
            escapes = true;
            break;
        }
        if (name[k] == '\'') quote = true;
        if (n == 1 && !detail::fits_double_quotes(name[k], k)) fits = false;
        k += n;
    }
    if (quote && !escapes && fits) {
        // Built piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
        // "\"" + std::string(...).
        std::string out(1, '"');
        out += name;
        out += '"';
        return out;
    }

    std::string out = "'";
    bool escaping = false;
    for (std::size_t k = 0; k < name.size();) {
        const std::size_t n = detail::printable_length(name, k);
        if (n == 0) {
            if (!escaping) out += "'$'";
            escaping = true;
            const auto c = static_cast<unsigned char>(name[k++]);
            out += '\\';
            const std::string_view letters = "abtnvfr";
            if (c == 0) {
                out += '0';
            } else if (c >= '\a' && c <= '\r') {
                out += letters[c - '\a'];
            } else {
                out += static_cast<char>('0' + (c >> 6));
                out += static_cast<char>('0' + ((c >> 3) & 7));
                out += static_cast<char>('0' + (c & 7));
            }
            continue;
        }
        if (name[k] == '\'') {
            // Ends the quoted part (plain or $'...'), an escaped quote, and
            // a new plain part.
            out += "'\\''";
            escaping = false;
        } else {
            if (escaping) out += "''";
            escaping = false;
            out.append(name.substr(k, n));
        }
        k += n;
    }
    return out + "'";
}

// `text` as a terminal may show it: each control character, and each byte
// that is no UTF-8, as '?'.
inline std::string printable_on_terminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size();) {
        const std::size_t n = detail::printable_length(text, k);
        if (n == 0) {
            out += '?';
            // A control character written in two bytes is one character.
            k += static_cast<unsigned char>(text[k]) == 0xc2 && k + 1 < text.size() &&
                         static_cast<unsigned char>(text[k + 1]) >= 0x80 &&
                         static_cast<unsigned char>(text[k + 1]) < 0xa0
                     ? 2
                     : 1;
        } else {
            out.append(text.substr(k, n));
            k += n;
        }
    }
    return out;
}

}  // namespace varnolt::common
