#include "own_uuid.hpp"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "host/common/uuid_source.hpp"
#include "object_checks.hpp"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace varnolt::cpython {

namespace {

Ref text_of(const common::Uuid& u) {
    const std::string text = common::canonical_text(u);
    return check(PyStr_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// The process's clock-based source of version-1 UUIDs, the command's,
// made on first use. A child made by fork makes one of its own on its first
// draw, so that parent and child never draw the same UUID (the parent's, a
// few bytes, stays behind in the child, as the library's other state does
// at the end of the process). Runs in several threads of a free-threaded
// interpreter draw from it one at a time, under its lock, which a fork
// takes first so that the child's is free.
common::ClockUuidSource* g_clock_source = nullptr;
std::mutex g_clock_lock;

#ifndef _WIN32
void lock_clock_source() { g_clock_lock.lock(); }
void unlock_clock_source() { g_clock_lock.unlock(); }
void forget_clock_source_in_child() {
    g_clock_source = nullptr;
    g_clock_lock.unlock();
}
#endif

// `use(source)` under the source's lock.
template <class F>
auto with_clock_source(F use) {
    const std::lock_guard<std::mutex> lock(g_clock_lock);
    if (g_clock_source == nullptr) {
#ifndef _WIN32
        static const bool registered = [] {
            return pthread_atfork(lock_clock_source, unlock_clock_source, forget_clock_source_in_child) == 0;
        }();
        static_cast<void>(registered);
#endif
        g_clock_source = new common::ClockUuidSource();
    }
    return use(*g_clock_source);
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

#if PY_VERSION_HEX < 0x03070000 && !defined(_WIN32)
// Calling the ctypes function of libuuid runs Python code when a caller gave
// it argument types, a result type other than the default c_int, or an
// error check: checked at each draw, as they change without any object of
// the guard's rows changing.
bool as_loaded(PyObject* f, PyObject* ctypes_module) {
    const auto attribute_is = [&](const char* name, PyObject* expected) {
        Ref v = Ref::steal(PyObject_GetAttrString(f, name));
        if (!v) PyErr_Clear();
        return expected != nullptr && v && v.get() == expected;
    };
    const Ref c_int = entry(PyModule_GetDict(ctypes_module), "c_int");
    PyObject* c_int_type = c_int.get();
    return attribute_is("restype", c_int_type) && attribute_is("errcheck", Py_None) &&
           attribute_is("argtypes", Py_None);
}
#endif

// uuid1's own clock: the timestamp is the clock's, or one more than the
// last one uuid1 kept when the clock has not passed it.
// The next timestamp, kept where uuid1 keeps it: 1, or 0 when uuid1 is left
// to draw it (the last one is not uuid1's kind, or the next is beyond 60
// bits), or -1 with the error pending.
int keep_next_timestamp(PyObject* uuid_dict, std::uint64_t& timestamp) noexcept {
    try {
        const Ref held = entry(uuid_dict, "_last_timestamp");
        PyObject* last = held.get();
        std::uint64_t last_value = 0;
        if (last == nullptr || (last != Py_None && !unsigned_value(last, 60, last_value))) return 0;
        timestamp = common::uuid_clock_now();
        if (last != Py_None && timestamp <= last_value) timestamp = last_value + 1;
        if (timestamp >> 60 != 0) return 0;
        const Ref kept = check(PyLong_FromUnsignedLongLong(timestamp));
        check_status(PyDict_SetItemString(uuid_dict, "_last_timestamp", kept.get()));
        return 1;
    } catch (const PythonError&) {
        return -1;
    }
}

Ref draw_clock_path(const OwnGuard& guard, PyObject* uuid_dict) {
    // Kept before the random generator is asked, as uuid1 does; the last
    // timestamp read and the next one kept in one step, which another
    // thread's run does not come between.
    std::uint64_t timestamp = 0;
    int kept = 0;
    Py_BEGIN_CRITICAL_SECTION(uuid_dict);
    kept = keep_next_timestamp(uuid_dict, timestamp);
    Py_END_CRITICAL_SECTION();
    if (kept < 0) raise_pending();
    if (kept == 0) return Ref();
#if IS_PY3
    Ref argument = check(PyLong_FromLong(14));  // random.getrandbits(14)
    PyObject* random_function = guard.captured(Own::uuid_clock, "getrandbits");
#else
    Ref argument = check(PyLong_FromLong(1L << 14));  // random.randrange(1<<14L)
    PyObject* random_function = guard.captured(Own::uuid_clock, "randrange");
#endif
    Ref clock_seq = check(PyObject_CallFunctionObjArgs(random_function, argument.get(), nullptr));
    std::uint64_t seq = 0;
    if (!unsigned_value(clock_seq.get(), 14, seq)) seq = 0;  // the interpreter's own generator gives 14 bits
    std::uint64_t node_value = 0;
    unsigned_value(guard.captured(Own::uuid_clock, "_node"), 48, node_value);
    return text_of(common::version1_uuid(timestamp, static_cast<std::uint16_t>(seq), node_value));
}

}  // namespace

Ref OwnUuid::draw(const OwnGuard& guard, PyObject* uuid1) {
#if PY_VERSION_HEX >= 0x03070000 && PY_VERSION_HEX < 0x03090000
    // uuid1 first loads the system's functions (once, on its first call):
    // done here as uuid1 would do it, while uuid1 is the interpreter's own.
    if (uuid1 != nullptr && PyFunction_Check(uuid1)) {
        PyObject* globals = PyFunction_GET_GLOBALS(uuid1);
        const Ref load = entry(globals, "_load_system_functions");
        if (entry(globals, "_has_uuid_generate_time_safe").get() == Py_None &&
            is_function_of(globals, uuid1, "uuid1") && is_function_of(globals, load.get(), "_load_system_functions")) {
            check(PyObject_CallObject(load.get(), nullptr));
        }
    }
#endif
    PyObject* uuid_dict = guard.check(Own::uuid, uuid1);
    if (uuid_dict == nullptr) return Ref();
#if PY_VERSION_HEX >= 0x03070000
    const Ref generator = entry(uuid_dict, "_generate_time_safe");
#else
    const Ref generator = entry(uuid_dict, "_uuid_generate_time");
#endif
    if (generator.get() != Py_None) {
#if PY_VERSION_HEX < 0x03070000 && !defined(_WIN32)
        if (!as_loaded(generator.get(), guard.captured(Own::uuid, "ctypes"))) return Ref();
#endif
        return text_of(with_clock_source([](common::ClockUuidSource& source) { return source.next(); }));
    }
    if (guard.check(Own::uuid_clock, entry(uuid_dict, "getnode").get()) == nullptr) return Ref();
    return draw_clock_path(guard, uuid_dict);
}

void OwnUuid::follow(PyObject* text) noexcept {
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
    if (version1_timestamp(chars, static_cast<std::size_t>(size), timestamp)) {
        with_clock_source([&](common::ClockUuidSource& source) { source.follow(timestamp); });
    }
}

}  // namespace varnolt::cpython
