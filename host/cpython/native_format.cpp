#include "native_format.hpp"

#include <array>
#include <cstddef>

namespace varnolt::cpython {

#if IS_PY3
namespace {

constexpr std::size_t kMaxParts = 16;
constexpr std::size_t kMaxFields = 8;

bool ready(PyObject* s) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(s) < 0) {
        PyErr_Clear();
        return false;
    }
#endif
    static_cast<void>(s);
    return true;
}

// One piece of the result: characters [start, end) of `text`, or `pad`
// spaces when text is null.
struct Part {
    PyObject* text;
    Py_ssize_t start;
    Py_ssize_t end;
    Py_ssize_t pad;
};

}  // namespace

Ref format_natively(PyObject* pattern, std::initializer_list<PyObject*> args) {
    if (!PyUnicode_CheckExact(pattern) || !ready(pattern) || PyUnicode_KIND(pattern) != PyUnicode_1BYTE_KIND ||
        args.size() > kMaxFields) {
        return {};
    }
    // The arguments' texts: an exact str itself, an exact int's decimal
    // digits.
    std::array<Ref, kMaxFields> texts;
    std::array<bool, kMaxFields> is_str{};
    std::size_t n = 0;
    for (PyObject* a : args) {
        if (PyUnicode_CheckExact(a)) {
            if (!ready(a)) return {};
            texts[n] = Ref::borrow(a);
            is_str[n] = true;
        } else if (PyLong_CheckExact(a)) {
            texts[n] = check(PyObject_Str(a));
        } else {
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
    const auto add = [&](PyObject* text, Py_ssize_t start, Py_ssize_t end, Py_ssize_t pad) {
        if (count == kMaxParts) return false;
        parts[count++] = {text, start, end, pad};
        total += text != nullptr ? end - start : pad;
        return true;
    };
    Py_ssize_t literal = 0;
    for (Py_ssize_t k = 0; k < size;) {
        if (p[k] == '}') return {};
        if (p[k] != '{') {
            ++k;
            continue;
        }
        if (k > literal && !add(pattern, literal, k, 0)) return {};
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
        PyObject* text = texts[field].get();
        const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
        const Py_ssize_t pad = width > length ? width - length : 0;
        const Py_UCS4 m = PyUnicode_MAX_CHAR_VALUE(text);
        if (m > max_char) max_char = m;
        if (!is_str[field] && pad > 0 && !add(nullptr, 0, 0, pad)) return {};
        if (!add(text, 0, length, 0)) return {};
        if (is_str[field] && pad > 0 && !add(nullptr, 0, 0, pad)) return {};
        ++field;
    }
    if (field != n) return {};  // str.format ignores extra arguments; the run passes none
    if (size > literal && !add(pattern, literal, size, 0)) return {};

    Ref result = check(PyUnicode_New(total, max_char));
    Py_ssize_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const Part& part = parts[k];
        if (part.text != nullptr) {
            if (PyUnicode_CopyCharacters(result.get(), at, part.text, part.start, part.end - part.start) < 0) {
                raise_pending();
            }
            at += part.end - part.start;
        } else {
            if (PyUnicode_Fill(result.get(), at, part.pad, ' ') < 0) raise_pending();
            at += part.pad;
        }
    }
    return result;
}

#else  // CPython 2.7: the run calls str.format.

Ref format_natively(PyObject*, std::initializer_list<PyObject*>) { return {}; }

#endif

}  // namespace varnolt::cpython
