#include "own_guard.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "object_checks.hpp"

#if PY_VERSION_HEX < 0x03070000 && !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace varnolt::cpython {

namespace {

enum class Platform : unsigned char { any, posix, nt };

struct Row {
    Own path;
    const char* where;
    const char* name;
    const char* what;
    unsigned long since;
    unsigned long until;
    Platform platform;
};

constexpr Row kTable[] = {
#define OWN(path, where, name, what, since, until, platform) \
    {Own::path, where, name, what, since, until, Platform::platform},
#include "own_guard.def"
#undef OWN
};

#if defined(_WIN32)
constexpr Platform kPlatform = Platform::nt;
#else
constexpr Platform kPlatform = Platform::posix;
#endif

constexpr bool applies(const Row& r) {
    return r.since <= PY_VERSION_HEX && PY_VERSION_HEX < r.until &&
           (r.platform == Platform::any || r.platform == kPlatform);
}

// The built-ins of a module's code: its __builtins__, a module or a dict.
PyObject* builtins_dict(PyObject* b) {
    if (b != nullptr && PyModule_Check(b)) return PyModule_GetDict(b);
    return b != nullptr && PyDict_Check(b) ? b : nullptr;
}

PyObject* builtins_key() {
    static PyObject* key = PyStr_InternFromString("__builtins__");  // kept for the process
    return key;
}

// `key` as the code of the module (or class, or sys.modules) `where` finds
// it. Held: another thread may replace the entry meanwhile.
Ref look_up(PyObject* where, PyObject* key) {
    if (PyType_Check(where)) return type_entry(reinterpret_cast<PyTypeObject*>(where), key);
    if (PyDict_Check(where)) return entry(where, key);
    PyObject* dict = PyModule_GetDict(where);
    if (Ref v = entry(dict, key)) return v;
    const Ref builtins = entry(dict, builtins_key());
    return entry(builtins_dict(builtins.get()), key);
}

// The function itself, or a property's getter.
Ref function_of(PyObject* v) {
    if (v == nullptr) return Ref();
    if (PyFunction_Check(v)) return Ref::borrow(v);
    if (Py_TYPE(v) == &PyProperty_Type) {
        Ref getter = Ref::steal(PyObject_GetAttrString(v, "fget"));
        if (!getter) PyErr_Clear();
        if (getter && PyFunction_Check(getter.get())) return getter;
    }
    return Ref();
}

// A function's defaults, held (code_of tells why a field read so is the
// function's).
Ref defaults_of(PyObject* f) { return Ref::borrow(PyFunction_GET_DEFAULTS(f)); }

PyObject* func_builtins([[maybe_unused]] PyObject* f) {
#if PY_VERSION_HEX >= 0x030A0000
    return reinterpret_cast<PyFunctionObject*>(f)->func_builtins;
#else
    return nullptr;
#endif
}

PyObject* kwdefaults([[maybe_unused]] PyObject* f) {
#if IS_PY3
    return PyFunction_GET_KW_DEFAULTS(f);
#else
    return nullptr;
#endif
}

// A dictionary, or a class's, whose __name__ (__module__) is `module`.
bool is_of_module(PyObject* dict, const char* key, std::string_view module) {
    return is_named(entry(dict, key).get(), std::string(module).c_str());
}

// The text of a str, as UTF-8 (2.7: its bytes), or empty.
std::string text(PyObject* s) {
#if IS_PY3
    const char* chars = s != nullptr && PyUnicode_Check(s) ? PyUnicode_AsUTF8(s) : nullptr;
    if (chars == nullptr) PyErr_Clear();
#else
    const char* chars = s != nullptr && PyString_Check(s) ? PyString_AS_STRING(s) : nullptr;
#endif
    return chars != nullptr ? chars : "";
}

// A Python function under `name` of the module `module`, compiled from that
// module's own file (or frozen with it): not code compiled elsewhere under
// the same name.
bool is_function(PyObject* f, const char* name, std::string_view module) {
    if (f == nullptr || !PyFunction_Check(f)) return false;
    const Ref held = code_of(f);
    auto* code = reinterpret_cast<PyCodeObject*>(held.get());
    PyObject* globals = PyFunction_GET_GLOBALS(f);
    if (!is_named(code->co_name, name) || !is_of_module(globals, "__name__", module)) return false;
    const std::string compiled = text(code->co_filename);
    std::string file = text(entry(globals, "__file__").get());
    const bool from_compiled = file.size() > 4 && (file.compare(file.size() - 4, 4, ".pyc") == 0 ||
                                                   file.compare(file.size() - 4, 4, ".pyo") == 0);
    if (from_compiled) file.pop_back();
    if ((!compiled.empty() && compiled == file) || compiled == "<frozen " + std::string(module) + ">") return true;
    // A module imported from its compiled file alone (python.org's
    // embeddable distributions import the library from the .pyc files of
    // python3X.zip): its code names the source file it was compiled from on
    // the machine that built it, a path with the module's own file name.
    const auto name_of = [](const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); };
    return from_compiled && compiled.find_first_of("/\\") != std::string::npos && name_of(compiled) == name_of(file);
}

#if PY_VERSION_HEX < 0x03070000 && !defined(_WIN32)
// libuuid's uuid_generate_time as a ctypes foreign function: the address
// its buffer holds is that symbol's.
bool is_uuid_generate_time(PyObject* f) {
    bool ctypes_function = false;
    for (PyTypeObject* t = Py_TYPE(f); t != nullptr; t = t->tp_base) {
        ctypes_function = ctypes_function || std::strcmp(t->tp_name, "_ctypes.PyCFuncPtr") == 0 ||
                          std::strcmp(t->tp_name, "_ctypes.CFuncPtr") == 0;
    }
    if (!ctypes_function) return false;
    Py_buffer view;
    if (PyObject_GetBuffer(f, &view, PyBUF_SIMPLE) < 0) {
        PyErr_Clear();
        return false;
    }
    void* address = nullptr;
    if (view.len == static_cast<Py_ssize_t>(sizeof address)) std::memcpy(&address, view.buf, sizeof address);
    PyBuffer_Release(&view);
    Dl_info info;
    return address != nullptr && dladdr(address, &info) != 0 && info.dli_sname != nullptr &&
           std::strcmp(info.dli_sname, "uuid_generate_time") == 0 && info.dli_saddr == address;
}
#endif

// The system's generator of uuid1, or None (uuid1's own clock).
bool is_generator(PyObject* v) {
    if (v == Py_None) return true;
#if PY_VERSION_HEX >= 0x03070000
    return is_builtin_of(v, "_uuid", "generate_time_safe");
#elif defined(_WIN32)
    return false;
#else
    return v != nullptr && is_uuid_generate_time(v);
#endif
}

// random.getrandbits (random.randrange on 2.7) bound to the instance of
// random.Random that the module `random` holds.
bool is_random_function(PyObject* f, PyObject* random_module) {
    const Ref held = entry(PyModule_GetDict(random_module), "Random");
    PyObject* random_class = held.get();
    if (f == nullptr || random_class == nullptr || !PyType_Check(random_class)) return false;
#if IS_PY3
    if (!PyCFunction_Check(f) ||
        std::strcmp(reinterpret_cast<PyCFunctionObject*>(f)->m_ml->ml_name, "getrandbits") != 0) {
        return false;
    }
    PyObject* instance = PyCFunction_GET_SELF(f);
#else
    if (!PyMethod_Check(f) || !is_function(PyMethod_GET_FUNCTION(f), "randrange", "random")) return false;
    PyObject* instance = PyMethod_GET_SELF(f);
#endif
    return instance != nullptr && Py_TYPE(instance) == reinterpret_cast<PyTypeObject*>(random_class);
}

// Whether `v` is the value `token` of a row's defaults: None, True, False,
// a decimal int, or a dotted name of the function's globals (the object a
// default expression of its source names).
bool is_stated_value(PyObject* v, std::string_view token, PyObject* globals) {
    if (token == "None") return v == Py_None;
    if (token == "True") return v == Py_True;
    if (token == "False") return v == Py_False;
    if (!token.empty() && token.find_first_not_of("0123456789") == std::string_view::npos) {
        std::uint64_t n = 0;
        return unsigned_value(v, 64, n) && std::to_string(n) == token;
    }
    const std::size_t first = token.find('.');
    Ref at = entry(globals, std::string(token.substr(0, first)).c_str());
    for (std::string_view rest = first == std::string_view::npos ? std::string_view() : token.substr(first + 1);
         at && !rest.empty();) {
        const std::size_t dot = rest.find('.');
        const std::string attribute(rest.substr(0, dot));
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        at = Ref::steal(PyObject_GetAttrString(at.get(), attribute.c_str()));
        if (!at) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise_pending();
            PyErr_Clear();
        }
    }
    return at && at.get() == v;
}

// Whether the function `v` (a property's getter) has the defaults that
// `stated_text` states: "(D, ...)" the positional ones, then "*NAME=D"
// each keyword-only one; none stated, none at all.
bool defaults_as_stated(PyObject* v, std::string_view stated_text) {
    const Ref function = function_of(v);
    PyObject* f = function.get();
    if (f == nullptr) return false;
    PyObject* globals = PyFunction_GET_GLOBALS(f);
    const auto trim = [](std::string_view t) {
        const std::size_t first = t.find_first_not_of(' ');
        return first == std::string_view::npos ? std::string_view() : t.substr(first, t.find_last_not_of(' ') - first + 1);
    };
    stated_text = trim(stated_text);
    const Ref held_positional = defaults_of(f);
    PyObject* positional = held_positional.get();
    Py_ssize_t stated = 0;
    if (!stated_text.empty() && stated_text.front() == '(') {
        const std::size_t close = stated_text.find(')');
        if (close == std::string_view::npos) return false;
        if (positional == nullptr || !PyTuple_CheckExact(positional)) return false;
        for (std::string_view items = stated_text.substr(1, close - 1); !items.empty(); ++stated) {
            const std::size_t comma = items.find(',');
            if (stated >= PyTuple_GET_SIZE(positional) ||
                !is_stated_value(PyTuple_GET_ITEM(positional, stated), trim(items.substr(0, comma)), globals)) {
                return false;
            }
            items = comma == std::string_view::npos ? std::string_view() : items.substr(comma + 1);
        }
        stated_text = trim(stated_text.substr(close + 1));
    }
    if (positional != nullptr && PyTuple_GET_SIZE(positional) != stated) return false;
    const Ref held_keywords = Ref::borrow(kwdefaults(f));
    PyObject* keywords = held_keywords.get();
    Py_ssize_t named = 0;
    while (!stated_text.empty()) {
        const std::size_t space = stated_text.find(' ');
        const std::string_view one = stated_text.substr(0, space);
        stated_text = space == std::string_view::npos ? std::string_view() : trim(stated_text.substr(space));
        const std::size_t equals = one.find('=');
        if (one.front() != '*' || equals == std::string_view::npos || keywords == nullptr ||
            !PyDict_CheckExact(keywords)) {
            return false;
        }
        if (!is_stated_value(entry(keywords, std::string(one.substr(1, equals - 1)).c_str()).get(),
                             one.substr(equals + 1), globals)) {
            return false;
        }
        ++named;
    }
    return named == 0 ? keywords == nullptr : PyDict_Size(keywords) == named;
}

// Whether `v`, found as `name` in `where` (reached from the module
// `root`), is what `what` (a row's description) says.
bool is_as_described(const char* what, PyObject* v, const char* name, PyObject* where, std::string_view root) {
    std::string_view text(what);
    const std::size_t mark = text.find(" =");
    if (mark != std::string_view::npos) {
        // A function whose defaults the row states (what its module's source
        // gives them).
        return is_as_described(std::string(text.substr(0, mark)).c_str(), v, name, where, root) &&
               defaults_as_stated(v, text.substr(mark + 2));
    }
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    const std::string_view arg = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (word == "function") return is_function(v, name, arg.empty() ? root : arg);
    if (word == "property")
        return v != nullptr && Py_TYPE(v) == &PyProperty_Type && is_function(function_of(v).get(), name, root);
    if (word == "class") {
        return v != nullptr && PyType_Check(v) &&
               (reinterpret_cast<PyTypeObject*>(v)->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0 &&
               is_of_module(reinterpret_cast<PyTypeObject*>(v)->tp_dict, "__module__", root);
    }
    if (word == "module") {
        const std::string module(arg);
        return v != nullptr && PyModule_CheckExact(v) &&
               is_named(entry(PyModule_GetDict(v), "__name__").get(), module.c_str()) &&
               entry(PyImport_GetModuleDict(), module.c_str()).get() == v;
    }
    if (word == "builtin") {
        for (std::string_view rest = arg; !rest.empty();) {
            const std::size_t bar = rest.find('|');
            const std::string one(rest.substr(0, bar));
            rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
            const std::size_t dot = one.rfind('.');
            if (is_builtin_of(v, one.substr(0, dot).c_str(), one.substr(dot + 1).c_str())) return true;
        }
        return false;
    }
    if (word == "type") {
        const std::string type(arg);
        return v != nullptr && PyType_Check(v) &&
               std::strcmp(reinterpret_cast<PyTypeObject*>(v)->tp_name, type.c_str()) == 0 &&
               (type.find('.') != std::string::npos ||
                (reinterpret_cast<PyTypeObject*>(v)->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0);
    }
    if (word == "member") return v != nullptr && Py_TYPE(v) == &PyMemberDescr_Type;
    if (word == "absent") return v == nullptr;
    if (word == "inherited") {
        Ref key = Ref::steal(PyStr_InternFromString(name));
        return key && v == type_entry(&PyBaseObject_Type, key.get()).get();
    }
    if (word == "true") return v == Py_True;
    if (word == "false") return v == Py_False;
    if (word == "none") return v == Py_None;
    if (word == "notnone") return v != nullptr && v != Py_None;
    if (word == "generator") return is_generator(v);
    if (word == "int48") {
        std::uint64_t value = 0;
        return unsigned_value(v, 48, value);
    }
    if (word == "randbits") return PyModule_Check(where) && is_random_function(v, where);
    return false;
}

}  // namespace

bool OwnGuard::capture_row(std::size_t row, Seen& s, std::vector<Globals>& globals) const {
    const Row& r = kTable[row];
    s.row = row;
    s.key = Ref::steal(PyStr_InternFromString(r.name));
    if (!s.key) {
        PyErr_Clear();
        return false;
    }
    // The place: sys.modules, or a module of it and the attributes after.
    const std::string_view where(r.where);
    const std::string_view root = where.substr(0, where.find('.'));
    if (where == "sys.modules") {
        s.where = Ref::borrow(PyImport_GetModuleDict());
    } else {
        s.where = entry(PyImport_GetModuleDict(), std::string(root).c_str());
        if (!s.where || !PyModule_CheckExact(s.where.get())) return false;
        for (std::size_t at = root.size(); at < where.size();) {
            const std::size_t next = where.find('.', at + 1);
            const std::string attribute(where.substr(at + 1, next - at - 1));
            s.where = Ref::steal(PyObject_GetAttrString(s.where.get(), attribute.c_str()));
            if (!s.where) {
                // Only an absent attribute is no error of the run's.
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise_pending();
                PyErr_Clear();
                return false;
            }
            at = next == std::string_view::npos ? where.size() : next;
        }
        if (s.where.get() != PyImport_GetModuleDict() && !PyModule_CheckExact(s.where.get()) &&
            !PyType_Check(s.where.get())) {
            return false;
        }
    }
    s.value = look_up(s.where.get(), s.key.get());
    PyObject* v = s.value.get();
    if (!is_as_described(r.what, v, r.name, s.where.get(), root)) return false;
    // The interpreter's built-ins: the built-in module and its dictionary.
    const Ref held_module = entry(PyImport_GetModuleDict(), kBuiltinModuleName);
    PyObject* module = held_module.get();
    if (module == nullptr || !PyModule_Check(module)) return false;
    PyObject* dict = nullptr;  // globals whose built-ins the path runs with
    const Ref function = function_of(v);
    if (PyObject* f = function.get()) {
        s.code = code_of(f);
        s.defaults = defaults_of(f);
        s.kwdefaults = Ref::borrow(kwdefaults(f));
        if (s.kwdefaults && PyDict_Check(s.kwdefaults.get())) {
            // Walked in a copy of its own: another thread may change the
            // function's dictionary meanwhile.
            const Ref items = cpython::check(PyDict_Copy(s.kwdefaults.get()));
            Py_ssize_t at = 0;
            PyObject* key = nullptr;
            PyObject* value = nullptr;
            while (PyDict_Next(items.get(), &at, &key, &value)) {
                s.kwdefault_items.emplace_back(Ref::borrow(key), Ref::borrow(value));
            }
        }
        s.func_builtins = Ref::borrow(func_builtins(f));
        if (s.func_builtins && s.func_builtins.get() != PyModule_GetDict(module)) return false;
        dict = PyFunction_GET_GLOBALS(f);
    } else if (v != nullptr && PyModule_Check(v)) {
        dict = PyModule_GetDict(v);
    } else if (v != nullptr && PyType_Check(v)) {
        s.type = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(v)));
    }
    if (dict == nullptr ||
        std::any_of(globals.begin(), globals.end(), [&](const Globals& g) { return g.dict.get() == dict; })) {
        return true;
    }
    // (A module of C functions alone, as sys, has none.)
    Ref builtins = entry(dict, builtins_key());
    if (builtins.get() != module && builtins.get() != PyModule_GetDict(module) && (builtins || s.code)) return false;
    globals.push_back({Ref::borrow(dict), std::move(builtins)});
    return true;
}

const OwnGuard::Captured& OwnGuard::capture(Own path) const {
    Captured& c = captured_[static_cast<std::size_t>(path)];
    // Captured once; a path whose rows were not all the interpreter's own
    // yet (a node not learnt) is tried again at its next use.
    if (c.own) return c;
    c.seen.clear();
    c.globals.clear();
    for (std::size_t row = 0; row < std::size(kTable); ++row) {
        if (kTable[row].path != path || !applies(kTable[row])) continue;
        Seen& s = c.seen.emplace_back();
        // (A lookup that raised leaves the path not captured, as here.)
        if (!capture_row(row, s, c.globals)) {
            c.seen.clear();
            c.globals.clear();
            return c;
        }
    }
    c.own = !c.seen.empty();
    return c;
}

bool OwnGuard::unchanged(const Seen& s) {
    // Compared by identity alone (the value kept is held, so an object of its
    // address is that very one).
    const Ref found = look_up(s.where.get(), s.key.get());
    PyObject* v = found.get();
    if (v != s.value.get()) return false;
    if (s.code) {
        const Ref held = PyFunction_Check(v) ? Ref() : function_of(v);
        PyObject* f = held ? held.get() : v;
        if (!PyFunction_Check(f) || PyFunction_GET_CODE(f) != s.code.get() ||
            PyFunction_GET_DEFAULTS(f) != s.defaults.get() || kwdefaults(f) != s.kwdefaults.get() ||
            func_builtins(f) != s.func_builtins.get()) {
            return false;
        }
        // The dictionary of keyword defaults can change in place.
        if (!s.kwdefaults) return true;
        if (!PyDict_Check(s.kwdefaults.get()) ||
            PyDict_Size(s.kwdefaults.get()) != static_cast<Py_ssize_t>(s.kwdefault_items.size())) {
            return false;
        }
        return std::all_of(s.kwdefault_items.begin(), s.kwdefault_items.end(), [&](const auto& item) {
            return entry(s.kwdefaults.get(), item.first.get()).get() == item.second.get();
        });
    }
    return !s.type || reinterpret_cast<PyObject*>(Py_TYPE(v)) == s.type.get();
}

PyObject* OwnGuard::check(Own path, PyObject* root) const {
    // A release later than those audited may reach what the table lacks.
    if constexpr (PY_VERSION_HEX >= 0x030F0000) return nullptr;
    const Captured& c = capture(path);
    if (!c.own || c.seen.front().value.get() != root) return nullptr;
    for (const Seen& s : c.seen) {
        if (!unchanged(s)) return nullptr;
    }
    for (const Globals& g : c.globals) {
        if (entry(g.dict.get(), builtins_key()).get() != g.builtins.get()) return nullptr;
    }
    PyObject* where = c.seen.front().where.get();
    return PyModule_Check(where) ? PyModule_GetDict(where) : nullptr;
}

PyObject* OwnGuard::captured(Own path, const char* name) const {
    for (const Seen& s : captured_[static_cast<std::size_t>(path)].seen) {
        if (std::strcmp(kTable[s.row].name, name) == 0) return s.value.get();
    }
    return nullptr;
}

}  // namespace varnolt::cpython
