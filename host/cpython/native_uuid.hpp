// The short names' UUIDs drawn by the module itself while uuid.uuid1 is the
// interpreter's own.
//
// The interpreter's uuid1 asks the system's generator (libuuid, which first
// tries the uuidd daemon's socket) and builds a UUID object whose text the
// run cuts to 8 digits. While uuid1 and everything it reaches on its way
// that a caller can replace are the interpreter's own, the module instead
// draws a version-1 UUID from the clock, as the command does, and forms its
// text directly. On an interpreter without a system generator, uuid1 takes
// its own clock path: then the module keeps what that path keeps where a
// caller sees it (uuid._last_timestamp, the random generator's state), so
// that draws of the module and of uuid1 mix as draws of uuid1 alone would.
// Whatever a caller replaced sends the draw back to the interpreter's
// uuid1; the check is made for every draw.
#pragma once

#include "python.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "ref.hpp"

namespace varnolt::cpython {

class NativeUuid {
public:
    // `builtins` is the built-in module; it must outlive this object.
    explicit NativeUuid(PyObject* builtins) noexcept : builtins_(builtins) {}

    // The canonical text of a new version-1 UUID drawn by the module, when
    // `uuid` (the module the run finds under that name) has uuid1 and what
    // it reaches as the interpreter's own; null, with no error pending,
    // when the run is to call uuid.uuid1 itself. A failure of what the draw
    // calls in the interpreter (the random generator, on the clock path)
    // throws PythonError.
    Ref draw(PyObject* uuid);

    // Takes note of `text`, the text of a UUID the interpreter's uuid.uuid1
    // (or a caller's replacement) gave: when it is a version-1 UUID, the
    // module's next draw gets a later timestamp, so that timestamps keep
    // increasing across a mix of the module's and the interpreter's draws.
    static void follow(PyObject* text) noexcept;

    // The identifiers the checks look up, one interned string each.
    enum Key : unsigned char {
        k_uuid1,
        k_uuid_class,
        k_init,
        k_str,
        k_new_,
        k_system_generator,
        k_load_system_functions,
        k_has_time_safe,
        k_ctypes,
        k_create_string_buffer,
        k_c_int,
        k_restype,
        k_errcheck,
        k_argtypes,
        k_bytes_alias,
        k_int_alias,
        k_safe_uuid,
        k_getnode,
        k_node,
        k_last_timestamp,
        k_import_function,
        k_time_module,
        k_time_function,
        k_random_module,
        k_random_function,
        k_random_class,
        k_module_attr,
        k_key_count,
    };

private:
    // What uuid1 does once its checks are past.
    enum class Path : unsigned char { system, clock };

    // The objects a draw depends on, as they were found, in a fixed order.
    static constexpr std::size_t kWatched = 24;
    using Watched = std::array<PyObject*, kWatched>;

    bool prepare_keys();
    // Fills `found` with the objects `uuid_dict` and what it refers to hold
    // now, and tells which path uuid1 takes; false when uuid1 would not come
    // to that path as the interpreter's own code.
    bool find(PyObject* uuid_dict, Watched& found, Path& path) const;
    // Whether the objects found are the interpreter's own.
    bool verify(PyObject* uuid_dict, const Watched& found, Path path) const;
    // The system path: checks made on every draw because they change
    // without any object of `found` changing (a ctypes function's
    // attributes).
    bool system_function_as_loaded(PyObject* f) const;
    Ref draw_clock_path(PyObject* uuid_dict, const Watched& found);

    PyObject* key(Key k) const { return keys_[k].get(); }

    PyObject* builtins_;
    std::array<Ref, k_key_count> keys_;
    Ref random_argument_;  // what uuid1 passes to the random generator
    // The objects of the last draw that was the module's own, held so that
    // an equal address is the same object.
    std::array<Ref, kWatched> verified_;
    Path verified_path_ = Path::system;
};

}  // namespace varnolt::cpython
