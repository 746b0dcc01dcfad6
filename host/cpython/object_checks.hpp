// Tests of what an interpreter object is, for the checks that an operation
// the run reaches is still the interpreter's own.
#pragma once

#include "python.hpp"

#include <cstdint>
#include <cstring>

#include "ref.hpp"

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

// The code of a function, held: another thread may give the function other
// code meantime. (A free-threaded interpreter swaps a function's code,
// defaults and keyword defaults only while every other thread is stopped,
// so a field read and held here, with no call in between, is the object
// the function had.)
inline Ref code_of(PyObject* f) { return Ref::borrow(PyFunction_GET_CODE(f)); }

// A function written in Python, defined under `name` in the module whose
// dictionary is `globals` (a replacement defined elsewhere, a wrapper or a
// mock is not).
inline bool is_function_of(PyObject* globals, PyObject* f, const char* name) {
    return f != nullptr && PyFunction_Check(f) && PyFunction_GET_GLOBALS(f) == globals &&
           is_named(reinterpret_cast<PyCodeObject*>(code_of(f).get())->co_name, name);
}

// An entry of a dictionary, held (another thread may drop it from the
// dictionary meanwhile), or null (also for no dictionary). A lookup that
// raised (a key of the caller's whose __eq__ raises on a hash collision)
// raises that error, as the interpreter's own lookup of a global does.
inline Ref entry(PyObject* dict, PyObject* key) {
    if (dict == nullptr) return Ref();
#if IS_PY3
    PyObject* v = nullptr;
    if (PyDict_GetItemRef(dict, key, &v) < 0) raise_pending();
    return Ref::steal(v);
#else
    // PyDict_GetItem drops such an error: the dictionary's own lookup, as
    // the interpreter's LOAD_GLOBAL makes it.
    const long hash = PyObject_Hash(key);
    if (hash == -1) raise_pending();
    auto* d = reinterpret_cast<PyDictObject*>(dict);
    PyDictEntry* e = d->ma_lookup(d, key, hash);
    if (e == nullptr) raise_pending();
    return Ref::borrow(e->me_value);
#endif
}

// The same for a key given as text.
inline Ref entry(PyObject* dict, const char* key) {
    if (dict == nullptr) return Ref();
    Ref k = check(PyStr_InternFromString(key));
    return entry(dict, k.get());
}

// `key` as a class and its bases give it, held, or null.
inline Ref type_entry(PyTypeObject* type, PyObject* key) {
#if PY_VERSION_HEX >= 0x030D0000
    return Ref::steal(_PyType_LookupRef(type, key));
#else
    return Ref::borrow(_PyType_Lookup(type, key));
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
