// str.format of the run's line patterns, done by the module on CPython 3
// for arguments whose formatting is the interpreter's own: exact str and
// exact int values.
//
// The patterns are the module's own str constants, whose format method is
// the str type's, which no caller can replace; what a caller can give is
// the arguments (a replaced os.path.split may give any object), whose
// __format__ the interpreter would call. For an exact str or int that is
// the built-in type's, so the module forms the same text itself: "{}" the
// value's text, "{:N}" padded with spaces to N characters, on the right for
// a str and on the left for an int.
#pragma once

#include "python.hpp"

#include <initializer_list>

#include "ref.hpp"

namespace varnolt::cpython {

// pattern.format(*args), or null, with no error pending, when the pattern
// or an argument is beyond what the module formats itself (then the run
// calls pattern.format). A failure to make the text throws PythonError.
Ref format_natively(PyObject* pattern, std::initializer_list<PyObject*> args);

}  // namespace varnolt::cpython
