#include "native_paths.hpp"

#include "object_checks.hpp"

#include <algorithm>
#include <cstring>

namespace varnolt::cpython {

#if VARNOLT_DICT_VERSIONS
namespace {

enum Key : std::size_t {
    k_name,
    k_os,
    k_fspath,
    k_get_sep,
    k_genericpath,
    k_splitext_helper,
    k_isinstance,
    k_bytes,
    k_len,
    k_map,
    k_builtins,
    k_slash,
};

constexpr const char* kKeyTexts[] = {
    "__name__", "os", "fspath", "_get_sep", "genericpath", "_splitext", "isinstance", "bytes", "len", "map",
    "__builtins__", "/",
};

constexpr const char* kOpNames[] = {"join", "split", "splitext"};

// The built-ins the code of `f` finds (`key`: "__builtins__").
PyObject* builtins_of(PyObject* f, [[maybe_unused]] PyObject* key) {
#if PY_VERSION_HEX >= 0x030A0000
    return reinterpret_cast<PyFunctionObject*>(f)->func_builtins;
#else
    PyObject* b = entry(PyFunction_GET_GLOBALS(f), key);
    return b != nullptr && PyModule_Check(b) ? PyModule_GetDict(b) : b;
#endif
}

Ref substring(PyObject* s, Py_ssize_t start, Py_ssize_t end) { return check(PyUnicode_Substring(s, start, end)); }

// The last index of `c` in s, or -1.
Py_ssize_t rfind(PyObject* s, Py_UCS4 c) {
    const Py_ssize_t k = PyUnicode_FindChar(s, c, 0, PyUnicode_GET_LENGTH(s), -1);
    if (k == -2) raise_pending();
    return k;
}

}  // namespace

bool NativePaths::prepare_keys() {
    if (keys_[0]) return true;
    for (std::size_t k = 0; k < keys_.size(); ++k) {
        keys_[k] = Ref::steal(PyUnicode_InternFromString(kKeyTexts[k]));
        if (!keys_[k]) {
            PyErr_Clear();
            keys_[0].reset();
            return false;
        }
    }
    return true;
}

bool NativePaths::verify(Op op, PyObject* f, std::array<PyObject*, kDicts>& dicts) {
    // posixpath's own function under its name.
    if (f == nullptr || !PyFunction_Check(f)) return false;
    PyObject* globals = PyFunction_GET_GLOBALS(f);
    if (!is_named(entry(globals, keys_[k_name].get()), "posixpath") || !is_function_of(globals, f, kOpNames[op])) {
        return false;
    }
    // The built-ins its code names: the interpreter's, none shadowed by
    // posixpath's globals.
    PyObject* builtins = builtins_of(f, keys_[k_builtins].get());
    if (builtins != PyModule_GetDict(builtins_)) return false;
    for (Key k : {k_isinstance, k_bytes, k_len, k_map}) {
        if (entry(globals, keys_[k].get()) != nullptr) return false;
    }
    if (!is_builtin_of(entry(builtins, keys_[k_isinstance].get()), kBuiltinModuleName, "isinstance") ||
        !is_builtin_of(entry(builtins, keys_[k_len].get()), kBuiltinModuleName, "len") ||
        entry(builtins, keys_[k_bytes].get()) != reinterpret_cast<PyObject*>(&PyBytes_Type) ||
        entry(builtins, keys_[k_map].get()) != reinterpret_cast<PyObject*>(&PyMap_Type)) {
        return false;
    }
    // os.fspath through posixpath's os.
    PyObject* os_dict = plain_module_dict(entry(globals, keys_[k_os].get()));
    if (!is_builtin_of(entry(os_dict, keys_[k_fspath].get()), "posix", "fspath")) return false;
    PyObject* generic_dict = nullptr;
    if (op == splitext) {
        generic_dict = plain_module_dict(entry(globals, keys_[k_genericpath].get()));
        if (!is_function_of(generic_dict, entry(generic_dict, keys_[k_splitext_helper].get()), "_splitext")) {
            return false;
        }
    } else if (!is_function_of(globals, entry(globals, keys_[k_get_sep].get()), "_get_sep")) {
        return false;
    }
    dicts = {globals, os_dict, generic_dict, builtins};
    return true;
}

bool NativePaths::own(Op op, PyObject* f) {
    Verified& v = verified_[op];
    // The function found to be posixpath's own last time, with the same
    // code, and nothing changed in what that check read.
    if (v.function.get() == f && PyFunction_GET_CODE(f) == v.code &&
        std::all_of(v.dicts.begin(), v.dicts.end(),
                    [](const SeenDict& s) { return s.dict == nullptr || s.unchanged(s.dict); })) {
        return true;
    }
    if (!prepare_keys()) return false;
    std::array<PyObject*, kDicts> dicts{};
    if (!verify(op, f, dicts)) return false;
    // The dictionaries stay alive with the function held: its globals and
    // built-ins, the modules those globals hold while they are unchanged.
    v.function = Ref::borrow(f);
    v.code = PyFunction_GET_CODE(f);
    for (std::size_t k = 0; k < kDicts; ++k) v.dicts[k].record(dicts[k]);
    return true;
}

Ref NativePaths::join2(PyObject* f, PyObject* a, PyObject* b) {
    if (!PyUnicode_CheckExact(a) || !PyUnicode_CheckExact(b) || !ready(a) || !ready(b) || !own(join, f)) return {};
    // A second part that starts with '/' replaces the first; otherwise '/'
    // goes between them unless the first is empty or ends with one.
    const Py_ssize_t na = PyUnicode_GET_LENGTH(a);
    if (PyUnicode_GET_LENGTH(b) > 0 && PyUnicode_READ_CHAR(b, 0) == '/') return Ref::borrow(b);
    if (na == 0 || PyUnicode_READ_CHAR(a, na - 1) == '/') return check(PyUnicode_Concat(a, b));
    Ref tail = check(PyUnicode_Concat(keys_[k_slash].get(), b));
    return check(PyUnicode_Concat(a, tail.get()));
}

std::pair<Ref, Ref> NativePaths::split2(Op op, PyObject* f, PyObject* p) {
    if (!PyUnicode_CheckExact(p) || !ready(p) || !own(op, f)) return {};
    const Py_ssize_t n = PyUnicode_GET_LENGTH(p);
    const Py_ssize_t sep = rfind(p, '/');
    if (op == split) {
        // Head up to the last '/', with its trailing '/'s dropped unless it
        // is all '/'; the tail after it.
        const Py_ssize_t i = sep + 1;
        Py_ssize_t end = i;
        while (end > 0 && PyUnicode_READ_CHAR(p, end - 1) == '/') --end;
        if (end == 0) end = i;
        return {substring(p, 0, end), substring(p, i, n)};
    }
    // The extension: from the last '.' of the last component on, unless
    // the component has only dots before it.
    const Py_ssize_t dot = rfind(p, '.');
    if (dot > sep) {
        for (Py_ssize_t k = sep + 1; k < dot; ++k) {
            if (PyUnicode_READ_CHAR(p, k) != '.') return {substring(p, 0, dot), substring(p, dot, n)};
        }
    }
    return {Ref::borrow(p), substring(p, 0, 0)};
}

#else  // no dictionary versions: the interpreter's functions are called.

Ref NativePaths::join2(PyObject*, PyObject*, PyObject*) { return {}; }
std::pair<Ref, Ref> NativePaths::split2(Op, PyObject*, PyObject*) { return {}; }

#endif

}  // namespace varnolt::cpython
