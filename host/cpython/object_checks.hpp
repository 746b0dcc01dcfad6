// Tests of what an interpreter object is, for the checks that an operation
// the run reaches is still the interpreter's own.
#pragma once

#include "python.hpp"

#include <cstdint>
#include <cstring>

namespace varnolt::cpython {

// A text object that reads `name`.
inline bool is_named(PyObject* text, const char* name) {
    if (text == nullptr) return false;
#if IS_PY3
    return PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, name) == 0;
#else
    return PyString_Check(text) && std::strcmp(PyString_AS_STRING(text), name) == 0;
#endif
}

// A function written in Python, defined under `name` in the module whose
// dictionary is `globals` (a replacement defined elsewhere, a wrapper or a
// mock is not).
inline bool is_function_of(PyObject* globals, PyObject* f, const char* name) {
    return f != nullptr && PyFunction_Check(f) && PyFunction_GET_GLOBALS(f) == globals &&
           is_named(reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(f))->co_name, name);
}

// A borrowed entry of a dictionary whose keys are interned strings, or
// null (also for no dictionary).
inline PyObject* entry(PyObject* dict, PyObject* key) {
    if (dict == nullptr) return nullptr;
#if IS_PY3
    return PyDict_GetItemWithError(dict, key);  // no error for such keys
#else
    return PyDict_GetItem(dict, key);
#endif
}

// A built-in function of the module `module` under its name.
inline bool is_builtin_of(PyObject* f, const char* module, const char* name) {
    if (f == nullptr || !PyCFunction_Check(f)) return false;
    const auto* fn = reinterpret_cast<PyCFunctionObject*>(f);
    return std::strcmp(fn->m_ml->ml_name, name) == 0 && is_named(fn->m_module, module);
}

// An exact int in [0, 2^bits).
inline bool unsigned_value(PyObject* v, int bits, std::uint64_t& value) {
#if !IS_PY3
    if (PyInt_CheckExact(v)) {
        const long n = PyInt_AS_LONG(v);
        if (n < 0) return false;
        value = static_cast<std::uint64_t>(n);
        return bits >= 64 || value < (std::uint64_t{1} << bits);
    }
#endif
    if (v == nullptr || !PyLong_CheckExact(v)) return false;
    const unsigned long long n = PyLong_AsUnsignedLongLong(v);
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    value = n;
    return bits >= 64 || value < (std::uint64_t{1} << bits);
}

}  // namespace varnolt::cpython
