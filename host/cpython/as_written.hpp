// Statements of the interpreter's own code that the module carries out in
// its stead, with their errors as that code raises them.
#pragma once

#include "python.hpp"

#include <utility>

#include "ref.hpp"

namespace varnolt::cpython {

// `raise NAME(message)` in a function whose globals are `globals`: NAME
// looked up as such a function looks up a global (its module, then the
// built-ins), called with `message`, and what the call returns raised as
// `raise` raises it: an exception as it is, an exception class made an
// instance, anything else the interpreter's TypeError.
[[noreturn]] void raise_global(PyObject* globals, const char* name, PyObject* message);

// `a, b = v` run by the interpreter itself, with `globals` (their
// built-ins), so that a `v` of another length, or no sequence at all,
// fails as the interpreter words it on this version. `code` keeps the
// statement once compiled.
std::pair<Ref, Ref> unpack_two(PyObject* v, PyObject* globals, Ref& code);

}  // namespace varnolt::cpython
