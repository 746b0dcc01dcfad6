// The few CPython 2/3 differences the module meets, under the names the code
// uses (those of the py3c library, which is therefore not needed to build):
// text is `str` on either version (bytes on 2.7, Unicode on 3), integers are
// `int` (PyInt on 2.7, PyLong on 3). Included by python.hpp after Python.h.
#pragma once

#define IS_PY3 (PY_MAJOR_VERSION >= 3)

#if PY_MAJOR_VERSION >= 3

#define PyStr_FromStringAndSize PyUnicode_FromStringAndSize
#define PyStr_InternFromString PyUnicode_InternFromString
#define PyStr_AsString PyUnicode_AsUTF8

#define PyInt_FromLong PyLong_FromLong
#define PyInt_FromSsize_t PyLong_FromSsize_t
#define PyInt_FromSize_t PyLong_FromSize_t
#define PyInt_AsLong PyLong_AsLong

#else  // CPython 2.7: PyInt and PyBytes are the interpreter's own.

#define PyStr_FromStringAndSize PyString_FromStringAndSize
#define PyStr_InternFromString PyString_InternFromString
#define PyStr_AsString PyString_AsString

#endif

// Strong references where the interpreter's older calls lend them: on a
// free-threaded interpreter another thread may drop a dictionary's entry,
// and with it the object, while a borrowed reference is still in use. The
// calls of CPython 3.13, for older versions (a result of 1 holds a new
// reference, 0 none, -1 the lookup's error).
#if PY_VERSION_HEX < 0x030D0000
static inline int PyDict_GetItemRef(PyObject* dict, PyObject* key, PyObject** result) {
#if IS_PY3
    PyObject* value = PyDict_GetItemWithError(dict, key);
#else
    PyObject* value = PyDict_GetItem(dict, key);
#endif
    Py_XINCREF(value);
    *result = value;
    if (value != nullptr) return 1;
#if IS_PY3
    if (PyErr_Occurred()) return -1;
#endif
    return 0;
}

static inline int PyDict_GetItemStringRef(PyObject* dict, const char* key, PyObject** result) {
    PyObject* name = PyStr_InternFromString(key);
    if (name == nullptr) {
        *result = nullptr;
        return -1;
    }
    const int found = PyDict_GetItemRef(dict, name, result);
    Py_DECREF(name);
    return found;
}

static inline PyObject* PyImport_AddModuleRef(const char* name) {
    PyObject* module = PyImport_AddModule(name);
    Py_XINCREF(module);
    return module;
}
#endif

// An attribute of the interpreter's sys, held (1), absent (0), or the
// lookup's error (-1). A free-threaded 3.14 exports the call under a leading
// underscore (its own print uses it); elsewhere sys's entry is taken as
// PySys_GetObject lends it, with no other thread to drop it meanwhile.
#if defined(Py_GIL_DISABLED) && PY_VERSION_HEX >= 0x030E0000 && PY_VERSION_HEX < 0x030F0000
extern "C" PyAPI_FUNC(int) _PySys_GetOptionalAttrString(const char* name, PyObject** result);
static inline int sys_attribute(const char* name, PyObject** result) {
    return _PySys_GetOptionalAttrString(name, result);
}
#else
static inline int sys_attribute(const char* name, PyObject** result) {
    PyObject* value = PySys_GetObject(const_cast<char*>(name));
    Py_XINCREF(value);
    *result = value;
    return value != nullptr ? 1 : 0;
}
#endif

// A critical section on an object (CPython 3.13): on a free-threaded
// interpreter it locks the object against other threads' changes; before
// 3.13, with a GIL only, there is nothing to lock.
#ifndef Py_BEGIN_CRITICAL_SECTION
#define Py_BEGIN_CRITICAL_SECTION(op) {
#define Py_END_CRITICAL_SECTION() }
#endif
