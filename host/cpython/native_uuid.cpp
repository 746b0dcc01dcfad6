#include "native_uuid.hpp"

#include "object_checks.hpp"

#include <cstring>
#include <string>

#include "host/common/uuid_source.hpp"

#ifndef _WIN32
#include <dlfcn.h>
#include <pthread.h>
#endif

namespace varnolt::cpython {

namespace {

constexpr std::array<const char*, NativeUuid::k_key_count> kKeyTexts = {
    "uuid1",
    "UUID",
    "__init__",
    "__str__",
    "__new__",
#if PY_VERSION_HEX < 0x03070000
    "_uuid_generate_time",
#else
    "_generate_time_safe",
#endif
    "_load_system_functions",
    "_has_uuid_generate_time_safe",
    "ctypes",
    "create_string_buffer",
    "c_int",
    "restype",
    "errcheck",
    "argtypes",
    "bytes_",
    "int_",
    "SafeUUID",
    "getnode",
    "_node",
    "_last_timestamp",
    "__import__",
    "time",
#if PY_VERSION_HEX >= 0x03080000
    "time_ns",
#else
    "time",
#endif
    "random",
#if IS_PY3
    "getrandbits",
#else
    "randrange",
#endif
    "Random",
    "__module__",
};

// Positions in NativeUuid::Watched.
enum Slot : std::size_t {
    s_uuid_dict,
    s_uuid1,
    s_uuid1_code,
    s_uuid1_defaults,
    s_uuid_class,
    s_init,
    s_str,
    s_new,
    s_generator,
    s_load,
    s_has_time_safe,
    s_ctypes,
    s_create_string_buffer,
    s_bytes_alias,
    s_int_alias,
    s_safe_uuid,
    s_getnode,
    s_node,
    s_import,
    s_time_module,
    s_time_function,
    s_random_module,
    s_random_function,
    s_random_class,
    s_count,
};

// The module `name` as an import statement finds it in sys.modules, or null.
PyObject* imported_module(PyObject* name) { return entry(PyImport_GetModuleDict(), name); }

// An exact int in [0, 2^bits), read into `value`.
bool unsigned_value(PyObject* v, int bits, std::uint64_t& value) {
#if !IS_PY3
    if (PyInt_CheckExact(v)) {
        const long n = PyInt_AS_LONG(v);
        if (n < 0) return false;
        value = static_cast<std::uint64_t>(n);
        return bits >= 64 || value < (std::uint64_t{1} << bits);
    }
#endif
    if (!PyLong_CheckExact(v)) return false;
    const unsigned long long n = PyLong_AsUnsignedLongLong(v);
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();  // negative or too large: not a value uuid1 keeps
        return false;
    }
    value = n;
    return bits >= 64 || value < (std::uint64_t{1} << bits);
}

Ref text_of(const common::Uuid& u) {
    const std::string text = common::canonical_text(u);
    return check(PyStr_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

#if PY_VERSION_HEX < 0x03070000 && !defined(_WIN32)
// The address a ctypes function object calls: the pointer its buffer holds.
void* ctypes_function_address(PyObject* f) {
    Py_buffer view;
    if (PyObject_GetBuffer(f, &view, PyBUF_SIMPLE) < 0) {
        PyErr_Clear();
        return nullptr;
    }
    void* address = nullptr;
    if (view.len == static_cast<Py_ssize_t>(sizeof address)) std::memcpy(&address, view.buf, sizeof address);
    PyBuffer_Release(&view);
    return address;
}

// A ctypes foreign function (a type derived from ctypes' CFuncPtr).
bool is_ctypes_function(PyObject* f) {
    for (PyTypeObject* t = Py_TYPE(f); t != nullptr; t = t->tp_base) {
        if (std::strcmp(t->tp_name, "_ctypes.PyCFuncPtr") == 0 || std::strcmp(t->tp_name, "_ctypes.CFuncPtr") == 0) {
            return true;
        }
    }
    return false;
}
#endif

// The process's clock-based source of version-1 UUIDs, the command's,
// made on first use. A child made by fork makes one of its own on its first
// draw, so that parent and child never draw the same UUID (the parent's, a
// few bytes, stays behind in the child, as the library's other state does
// at the end of the process).
common::ClockUuidSource* g_clock_source = nullptr;

#ifndef _WIN32
void forget_clock_source_in_child() { g_clock_source = nullptr; }
#endif

common::ClockUuidSource& clock_source() {
    if (g_clock_source == nullptr) {
#ifndef _WIN32
        static const bool registered = [] { return pthread_atfork(nullptr, nullptr, forget_clock_source_in_child) == 0; }();
        static_cast<void>(registered);
#endif
        g_clock_source = new common::ClockUuidSource();
    }
    return *g_clock_source;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The timestamp of the canonical text of a version-1 UUID (RFC 4122
// variant), or false.
bool version1_timestamp(const char* text, std::size_t size, std::uint64_t& timestamp) {
    if (size != 36) return false;
    std::uint64_t fields[5] = {};
    std::size_t field = 0;
    for (std::size_t k = 0; k < size; ++k) {
        if (k == 8 || k == 13 || k == 18 || k == 23) {
            if (text[k] != '-') return false;
            ++field;
            continue;
        }
        const int d = hex_digit(text[k]);
        if (d < 0) return false;
        fields[field] = (fields[field] << 4) | static_cast<std::uint64_t>(d);
    }
    if ((fields[2] >> 12) != 1 || (fields[3] >> 14) != 2) return false;
    timestamp = ((fields[2] & 0x0fff) << 48) | (fields[1] << 32) | fields[0];
    return true;
}

}  // namespace

bool NativeUuid::prepare_keys() {
    if (keys_[0]) return true;
    for (std::size_t k = 0; k < keys_.size(); ++k) {
        keys_[k] = Ref::steal(PyStr_InternFromString(kKeyTexts[k]));
        if (!keys_[k]) {
            PyErr_Clear();
            keys_[0].reset();
            return false;
        }
    }
#if IS_PY3
    random_argument_ = Ref::steal(PyLong_FromLong(14));  // random.getrandbits(14)
#else
    random_argument_ = Ref::steal(PyLong_FromLong(1L << 14));  // random.randrange(1<<14L)
#endif
    if (!random_argument_) {
        PyErr_Clear();
        keys_[0].reset();
        return false;
    }
    return true;
}

bool NativeUuid::find(PyObject* uuid_dict, Watched& found, Path& path) const {
    found.fill(nullptr);
    found[s_uuid_dict] = uuid_dict;
    PyObject* f = entry(uuid_dict, key(k_uuid1));
    if (f == nullptr || !PyFunction_Check(f)) return false;
    found[s_uuid1] = f;
    found[s_uuid1_code] = PyFunction_GET_CODE(f);
    found[s_uuid1_defaults] = PyFunction_GET_DEFAULTS(f);
    PyObject* cls = entry(uuid_dict, key(k_uuid_class));
    if (cls == nullptr || !PyType_Check(cls)) return false;
    found[s_uuid_class] = cls;
    PyObject* cls_dict = reinterpret_cast<PyTypeObject*>(cls)->tp_dict;
    found[s_init] = entry(cls_dict, key(k_init));
    found[s_str] = entry(cls_dict, key(k_str));
    found[s_new] = entry(cls_dict, key(k_new_));

    // uuid1's choice between the system's generator and its own clock.
#if PY_VERSION_HEX >= 0x03070000 && PY_VERSION_HEX < 0x03090000
    // The system's functions are loaded by the first call.
    found[s_load] = entry(uuid_dict, key(k_load_system_functions));
    found[s_has_time_safe] = entry(uuid_dict, key(k_has_time_safe));
    if (found[s_has_time_safe] == nullptr || found[s_has_time_safe] == Py_None) return false;
#endif
    PyObject* generator = entry(uuid_dict, key(k_system_generator));
    if (generator == nullptr) return false;
    found[s_generator] = generator;
#if IS_PY3
    found[s_bytes_alias] = entry(uuid_dict, key(k_bytes_alias));
    found[s_int_alias] = entry(uuid_dict, key(k_int_alias));
#endif
#if PY_VERSION_HEX >= 0x03070000
    found[s_safe_uuid] = entry(uuid_dict, key(k_safe_uuid));
#endif

    if (generator != Py_None) {
        path = Path::system;
#if PY_VERSION_HEX < 0x03070000
        found[s_ctypes] = entry(uuid_dict, key(k_ctypes));
        found[s_create_string_buffer] = entry(plain_module_dict(found[s_ctypes]), key(k_create_string_buffer));
#endif
        return true;
    }

    path = Path::clock;
    found[s_getnode] = entry(uuid_dict, key(k_getnode));
    found[s_node] = entry(uuid_dict, key(k_node));
    found[s_import] = entry(PyModule_GetDict(builtins_), key(k_import_function));
    found[s_time_module] = imported_module(key(k_time_module));
    found[s_time_function] = entry(plain_module_dict(found[s_time_module]), key(k_time_function));
    found[s_random_module] = imported_module(key(k_random_module));
    PyObject* random_dict = plain_module_dict(found[s_random_module]);
    found[s_random_function] = entry(random_dict, key(k_random_function));
    found[s_random_class] = entry(random_dict, key(k_random_class));
    return true;
}

bool NativeUuid::verify(PyObject* uuid_dict, const Watched& found, Path path) const {
    // uuid1 itself, called without arguments: node and clock_seq None.
    if (!is_function_of(uuid_dict, found[s_uuid1], "uuid1")) return false;
    PyObject* defaults = found[s_uuid1_defaults];
    if (defaults == nullptr || !PyTuple_CheckExact(defaults) || PyTuple_GET_SIZE(defaults) != 2 ||
        PyTuple_GET_ITEM(defaults, 0) != Py_None || PyTuple_GET_ITEM(defaults, 1) != Py_None) {
        return false;
    }
    // The UUID class as uuid defines it: a plain class over object whose
    // construction and text are uuid's own code.
    auto* cls = reinterpret_cast<PyTypeObject*>(found[s_uuid_class]);
    if (Py_TYPE(cls) != &PyType_Type || cls->tp_base != &PyBaseObject_Type || found[s_new] != nullptr) return false;
    if (!is_function_of(uuid_dict, found[s_init], "__init__") || !is_function_of(uuid_dict, found[s_str], "__str__")) {
        return false;
    }
#if PY_VERSION_HEX >= 0x03070000 && PY_VERSION_HEX < 0x03090000
    if (!is_function_of(uuid_dict, found[s_load], "_load_system_functions")) return false;
#endif
#if IS_PY3
    if (found[s_bytes_alias] != reinterpret_cast<PyObject*>(&PyBytes_Type) ||
        found[s_int_alias] != reinterpret_cast<PyObject*>(&PyLong_Type)) {
        return false;
    }
#endif
#if PY_VERSION_HEX >= 0x03070000
    // SafeUUID, the enumeration uuid defines.
    PyObject* safe = found[s_safe_uuid];
    if (safe == nullptr || !PyType_Check(safe) ||
        std::strcmp(reinterpret_cast<PyTypeObject*>(safe)->tp_name, "SafeUUID") != 0 ||
        !is_named(entry(reinterpret_cast<PyTypeObject*>(safe)->tp_dict, key(k_module_attr)), "uuid")) {
        return false;
    }
#endif

    if (path == Path::system) {
#if PY_VERSION_HEX < 0x03070000
#ifdef _WIN32
        return false;
#else
        // libuuid's uuid_generate_time through ctypes, with ctypes' own
        // create_string_buffer for its buffer.
        if (!is_function_of(plain_module_dict(found[s_ctypes]), found[s_create_string_buffer], "create_string_buffer")) {
            return false;
        }
        PyObject* generator = found[s_generator];
        if (!is_ctypes_function(generator)) return false;
        void* address = ctypes_function_address(generator);
        Dl_info info;
        return address != nullptr && dladdr(address, &info) != 0 && info.dli_sname != nullptr &&
               std::strcmp(info.dli_sname, "uuid_generate_time") == 0 &&
               reinterpret_cast<void*>(info.dli_saddr) == address;
#endif
#else
        return is_builtin_of(found[s_generator], "_uuid", "generate_time_safe");
#endif
    }

    // The clock path: getnode with the node it keeps, the import statements
    // of `time` and `random` through the built-in __import__, the clock and
    // the random generator of those modules.
    std::uint64_t node_value = 0;
    if (!is_function_of(uuid_dict, found[s_getnode], "getnode") || found[s_node] == nullptr ||
        !unsigned_value(found[s_node], 48, node_value)) {
        return false;
    }
    if (!is_builtin_of(found[s_import], kBuiltinModuleName, "__import__")) return false;
    if (!is_builtin_of(found[s_time_function], "time", kKeyTexts[NativeUuid::k_time_function])) return false;
    PyObject* random_class = found[s_random_class];
    PyObject* f = found[s_random_function];
    if (random_class == nullptr || !PyType_Check(random_class) || f == nullptr) return false;
#if IS_PY3
    // random.getrandbits: the C method, bound to an instance of random.Random.
    if (!PyCFunction_Check(f) || std::strcmp(reinterpret_cast<PyCFunctionObject*>(f)->m_ml->ml_name, "getrandbits") != 0) {
        return false;
    }
    PyObject* instance = PyCFunction_GET_SELF(f);
#else
    // random.randrange: Random.randrange of random, bound to an instance.
    if (!PyMethod_Check(f) ||
        !is_function_of(plain_module_dict(found[s_random_module]), PyMethod_GET_FUNCTION(f), "randrange")) {
        return false;
    }
    PyObject* instance = PyMethod_GET_SELF(f);
#endif
    return instance != nullptr && Py_TYPE(instance) == reinterpret_cast<PyTypeObject*>(random_class);
}

bool NativeUuid::system_function_as_loaded([[maybe_unused]] PyObject* f) const {
#if PY_VERSION_HEX < 0x03070000 && !defined(_WIN32)
    // Calling a ctypes function runs Python code when a caller gave it
    // argument types, a result type other than the default c_int, or an
    // error check.
    const auto attribute_is = [&](Key name, PyObject* expected) {
        Ref v = Ref::steal(PyObject_GetAttr(f, key(name)));
        if (!v) PyErr_Clear();
        return v && v.get() == expected;
    };
    PyObject* c_int_type = entry(plain_module_dict(verified_[s_ctypes].get()), key(k_c_int));
    return c_int_type != nullptr && attribute_is(k_restype, c_int_type) && attribute_is(k_errcheck, Py_None) &&
           attribute_is(k_argtypes, Py_None);
#else
    return true;
#endif
}

Ref NativeUuid::draw(PyObject* uuid) {
    PyObject* uuid_dict = plain_module_dict(uuid);
    if (uuid_dict == nullptr || !prepare_keys()) return Ref();

    Watched found;
    Path path = Path::system;
#if PY_VERSION_HEX >= 0x03070000 && PY_VERSION_HEX < 0x03090000
    // uuid1 first loads the system's functions (once, on its first call):
    // done here as uuid1 would do it, while uuid1 is the interpreter's own.
    PyObject* has = entry(uuid_dict, key(k_has_time_safe));
    PyObject* load = entry(uuid_dict, key(k_load_system_functions));
    if (has == Py_None && is_function_of(uuid_dict, entry(uuid_dict, key(k_uuid1)), "uuid1") &&
        is_function_of(uuid_dict, load, "_load_system_functions")) {
        Ref keep = Ref::borrow(load);
        check(PyObject_CallObject(keep.get(), nullptr));
    }
#endif
    if (!find(uuid_dict, found, path)) return Ref();
    bool same = path == verified_path_;
    for (std::size_t k = 0; k < kWatched; ++k) same = same && found[k] == verified_[k].get();
    if (!same) {
        for (auto& r : verified_) r.reset();
        if (!verify(uuid_dict, found, path)) return Ref();
        for (std::size_t k = 0; k < kWatched; ++k) verified_[k] = Ref::borrow(found[k]);
        verified_path_ = path;
    }

    if (path == Path::system) {
        if (!system_function_as_loaded(found[s_generator])) return Ref();
        return text_of(clock_source().next());
    }
    return draw_clock_path(uuid_dict, found);
}

void NativeUuid::follow(PyObject* text) noexcept {
#if IS_PY3
    if (!PyUnicode_Check(text)) return;
    Py_ssize_t size = 0;
    const char* chars = PyUnicode_AsUTF8AndSize(text, &size);
    if (chars == nullptr) {
        PyErr_Clear();
        return;
    }
#else
    if (!PyString_Check(text)) return;
    const char* chars = PyString_AS_STRING(text);
    const Py_ssize_t size = PyString_GET_SIZE(text);
#endif
    std::uint64_t timestamp = 0;
    if (version1_timestamp(chars, static_cast<std::size_t>(size), timestamp)) clock_source().follow(timestamp);
}

Ref NativeUuid::draw_clock_path(PyObject* uuid_dict, const Watched& found) {
    // uuid1's own clock: the timestamp is the clock's, or one more than the
    // last one uuid1 kept when the clock has not passed it.
    PyObject* last = entry(uuid_dict, key(k_last_timestamp));
    std::uint64_t last_value = 0;
    if (last == nullptr || (last != Py_None && !unsigned_value(last, 60, last_value))) return Ref();
    std::uint64_t timestamp = common::uuid_clock_now();
    if (last != Py_None && timestamp <= last_value) timestamp = last_value + 1;
    if (timestamp >> 60 != 0) return Ref();  // beyond 60 bits: left to uuid1

    // Kept where uuid1 keeps it, before the random generator is asked, as
    // uuid1 does.
    Ref kept = check(PyLong_FromUnsignedLongLong(timestamp));
    check_status(PyDict_SetItem(uuid_dict, key(k_last_timestamp), kept.get()));
    Ref clock_seq = check(PyObject_CallFunctionObjArgs(found[s_random_function], random_argument_.get(), nullptr));
    std::uint64_t seq = 0;
    if (!unsigned_value(clock_seq.get(), 14, seq)) seq = 0;  // the interpreter's own generator gives 14 bits
    std::uint64_t node_value = 0;
    unsigned_value(found[s_node], 48, node_value);
    return text_of(common::version1_uuid(timestamp, static_cast<std::uint16_t>(seq), node_value));
}

}  // namespace varnolt::cpython
