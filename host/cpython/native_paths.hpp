// os.path.join, os.path.split and os.path.splitext computed by the module
// while they are posixpath's own and are given exact str values.
//
// posixpath's functions on str run a few dozen bytecodes each for what is a
// scan for '/' and '.'. While the function the run found is posixpath's own,
// and what it reaches that a caller can replace (posixpath's os and
// genericpath, os.fspath, posixpath's helpers, the built-ins it names) is
// the interpreter's own, the module forms the same values itself. The check
// is recorded with the versions of the dictionaries it read, and made again
// when any of them changed, so whatever a caller replaces is honoured from
// the next call on. Without dictionary versions (CPython 2.7) the module
// always calls the interpreter's function.
#pragma once

#include "python.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "dict_version.hpp"
#include "ref.hpp"

namespace varnolt::cpython {

class NativePaths {
public:
    // `builtins` is the built-in module; it must outlive this object.
    explicit NativePaths(PyObject* builtins) noexcept : builtins_(builtins) {}

    enum Op : unsigned char { join, split, splitext, op_count };

    // `f` is what the run found as os.path.join (split, splitext). The
    // result f would give for these arguments, or null, with no error
    // pending, when the run is to call f itself. A failure to make a string
    // throws PythonError.
    Ref join2(PyObject* f, PyObject* a, PyObject* b);
    std::pair<Ref, Ref> split2(Op op, PyObject* f, PyObject* p);

private:
    // The dictionaries a check reads: posixpath's globals, its os's,
    // genericpath's, and the built-ins its functions use.
    static constexpr std::size_t kDicts = 4;

    struct Verified {
        Ref function;
        PyObject* code = nullptr;
        std::array<SeenDict, kDicts> dicts;
    };

    bool own(Op op, PyObject* f);
    bool verify(Op op, PyObject* f, std::array<PyObject*, kDicts>& dicts);
    bool prepare_keys();

    PyObject* builtins_;
    std::array<Verified, op_count> verified_;
    std::array<Ref, 12> keys_;
};

}  // namespace varnolt::cpython
