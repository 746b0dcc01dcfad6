// Whether a dictionary changed since it was last seen, from the version tag
// that CPython 3.6 to 3.13 gives every dictionary: a new value, unique in the
// process, on every change of its entries. A check made once and recorded
// with the versions of the dictionaries it read stays valid while none of
// them changed.
#pragma once

#include "python.hpp"

#include <cstdint>

#if PY_VERSION_HEX >= 0x03060000 && PY_VERSION_HEX < 0x030E0000
#define VARNOLT_DICT_VERSIONS 1
#else
#define VARNOLT_DICT_VERSIONS 0
#endif

namespace varnolt::cpython {

#if VARNOLT_DICT_VERSIONS
inline std::uint64_t dict_version(PyObject* dict) noexcept {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}
#endif

// A dictionary as it was seen: its address and its version then. The
// dictionary must be kept alive by whoever records it, so that an equal
// address is the same dictionary.
struct SeenDict {
    PyObject* dict = nullptr;
    std::uint64_t version = 0;

    void record(PyObject* d) noexcept {
        dict = d;
#if VARNOLT_DICT_VERSIONS
        version = d != nullptr ? dict_version(d) : 0;
#endif
    }
    // Unchanged since recorded; always false without version tags.
    bool unchanged(PyObject* d) const noexcept {
#if VARNOLT_DICT_VERSIONS
        return d != nullptr && d == dict && dict_version(d) == version;
#else
        static_cast<void>(d);
        return false;
#endif
    }
};

}  // namespace varnolt::cpython
