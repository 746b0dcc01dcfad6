// The interpreter's headers, included first in every file of the module (they
// set feature macros that the C++ library headers must see), with the names
// for the CPython 2/3 differences (compat.hpp).
#pragma once

#define PY_SSIZE_T_CLEAN
#if defined(_WIN32) && defined(__MINGW32__)
// CPython 2.7's Windows pyconfig.h defines hypot as _hypot for mingw, which
// breaks <cmath> and <math.h> when they come later: take them in first.
#include <math.h>

#include <cmath>
#endif
#include <Python.h>
#include <frameobject.h>

#include "compat.hpp"

#if PY_MAJOR_VERSION == 2 && PY_MINOR_VERSION < 7
#error "varnolt needs CPython 2.7 or CPython 3"
#endif

namespace varnolt::cpython {

// The name of the interpreter's built-in module.
#if IS_PY3
inline constexpr const char* kBuiltinModuleName = "builtins";
#else
inline constexpr const char* kBuiltinModuleName = "__builtin__";
#endif

}  // namespace varnolt::cpython
