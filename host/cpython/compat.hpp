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
