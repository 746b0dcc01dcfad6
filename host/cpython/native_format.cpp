#include "native_format.hpp"

#include "object_checks.hpp"

#include <array>
#include <cstddef>
#include <cstring>

namespace varnolt::cpython {

#if IS_PY3
namespace {

constexpr std::size_t kMaxParts = 16;
constexpr std::size_t kMaxFields = 8;

// One piece of the result: characters [start, end) of `text`, or of
// `ascii` when text is null, or `pad` spaces when both are null.
struct Part {
    PyObject* text;
    const char* ascii;
    Py_ssize_t start;
    Py_ssize_t end;
    Py_ssize_t pad;
};

// The decimal digits of an exact int that fits a long long, into `buffer`;
// their number, or 0 when it does not fit.
Py_ssize_t decimal_digits(PyObject* v, std::array<char, 24>& buffer) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow != 0) return 0;
    unsigned long long m = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    char reversed[24];
    std::size_t k = 0;
    do {
        reversed[k++] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    std::size_t at = 0;
    if (n < 0) buffer[at++] = '-';
    while (k > 0) buffer[at++] = reversed[--k];
    return static_cast<Py_ssize_t>(at);
}

}  // namespace

Ref format_natively(PyObject* pattern, std::initializer_list<PyObject*> args) {
    if (!PyUnicode_CheckExact(pattern) || !ready(pattern) || PyUnicode_KIND(pattern) != PyUnicode_1BYTE_KIND ||
        args.size() > kMaxFields) {
        return {};
    }
    // The arguments' texts: an exact str itself, an exact int's decimal
    // digits.
    std::array<PyObject*, kMaxFields> texts{};
    std::array<std::array<char, 24>, kMaxFields> digits;
    std::array<Py_ssize_t, kMaxFields> digit_count{};
    std::size_t n = 0;
    for (PyObject* a : args) {
        if (PyUnicode_CheckExact(a)) {
            if (!ready(a)) return {};
            texts[n] = a;
        } else if (!PyLong_CheckExact(a) || (digit_count[n] = decimal_digits(a, digits[n])) == 0) {
            return {};
        }
        ++n;
    }

    // The pattern: literal text, "{}" and "{:N}" fields numbered in turn.
    const Py_UCS1* p = PyUnicode_1BYTE_DATA(pattern);
    const Py_ssize_t size = PyUnicode_GET_LENGTH(pattern);
    std::array<Part, kMaxParts> parts{};
    std::size_t count = 0;
    std::size_t field = 0;
    Py_ssize_t total = 0;
    Py_UCS4 max_char = 127;
    const auto add = [&](PyObject* text, const char* ascii, Py_ssize_t start, Py_ssize_t end, Py_ssize_t pad) {
        if (count == kMaxParts) return false;
        parts[count++] = {text, ascii, start, end, pad};
        total += text != nullptr || ascii != nullptr ? end - start : pad;
        return true;
    };
    Py_ssize_t literal = 0;
    for (Py_ssize_t k = 0; k < size;) {
        if (p[k] == '}') return {};
        if (p[k] != '{') {
            ++k;
            continue;
        }
        if (k > literal && !add(pattern, nullptr, literal, k, 0)) return {};
        ++k;
        Py_ssize_t width = 0;
        if (k < size && p[k] == ':') {
            ++k;
            if (k >= size || p[k] < '1' || p[k] > '9') return {};
            while (k < size && p[k] >= '0' && p[k] <= '9' && width < 1000) width = width * 10 + (p[k++] - '0');
        }
        if (k >= size || p[k] != '}' || field >= n) return {};
        ++k;
        literal = k;
        PyObject* text = texts[field];
        if (text != nullptr) {
            const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
            const Py_UCS4 m = PyUnicode_MAX_CHAR_VALUE(text);
            if (m > max_char) max_char = m;
            if (!add(text, nullptr, 0, length, 0)) return {};
            if (width > length && !add(nullptr, nullptr, 0, 0, width - length)) return {};
        } else {
            const Py_ssize_t length = digit_count[field];
            if (width > length && !add(nullptr, nullptr, 0, 0, width - length)) return {};
            if (!add(nullptr, digits[field].data(), 0, length, 0)) return {};
        }
        ++field;
    }
    if (field != n) return {};  // str.format ignores extra arguments; the run passes none
    if (size > literal && !add(pattern, nullptr, literal, size, 0)) return {};

    // A new string, written in place before anyone else sees it; one byte a
    // character written directly, wider ones through the interpreter.
    Ref result = check(PyUnicode_New(total, max_char));
    PyObject* r = result.get();
    const bool narrow = PyUnicode_KIND(r) == PyUnicode_1BYTE_KIND;
    Py_UCS1* data = narrow ? PyUnicode_1BYTE_DATA(r) : nullptr;
    Py_ssize_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const Part& part = parts[k];
        const Py_ssize_t length = part.end - part.start;
        if (part.text != nullptr) {
            if (narrow && PyUnicode_KIND(part.text) == PyUnicode_1BYTE_KIND) {
                std::memcpy(data + at, PyUnicode_1BYTE_DATA(part.text) + part.start, static_cast<std::size_t>(length));
            } else if (PyUnicode_CopyCharacters(r, at, part.text, part.start, length) < 0) {
                raise_pending();
            }
            at += length;
        } else if (part.ascii != nullptr) {
            for (Py_ssize_t j = 0; j < length; ++j) {
                PyUnicode_WRITE(PyUnicode_KIND(r), PyUnicode_DATA(r), at + j, static_cast<Py_UCS4>(part.ascii[j]));
            }
            at += length;
        } else {
            if (narrow) {
                std::memset(data + at, ' ', static_cast<std::size_t>(part.pad));
            } else if (PyUnicode_Fill(r, at, part.pad, ' ') < 0) {
                raise_pending();
            }
            at += part.pad;
        }
    }
    return result;
}

#else  // CPython 2.7: the run calls str.format.

Ref format_natively(PyObject*, std::initializer_list<PyObject*>) { return {}; }

#endif

}  // namespace varnolt::cpython
