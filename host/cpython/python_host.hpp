// The CPython host: the run's operations as calls into the interpreter and
// its standard modules, and the module's dictionary as the run namespace.
//
// Every value is an interpreter object owned by a Ref. Every operation
// reached through sys, os, uuid or shutil is looked up at each use: the
// module name in the run namespace (then in the built-in module), then each
// attribute in turn, so a caller who replaced one of them before the import
// sees the run use theirs. A failing call leaves the interpreter's error set
// and throws PythonError.
#pragma once

#include "python.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "exclusive_copy.hpp"
#include "job/names.hpp"
#include "own_guard.hpp"
#include "ref.hpp"

namespace varnolt::cpython {

using job::Name;
using job::Text;

// Identifiers the host uses besides the run's names: modules, attributes,
// keywords. Each becomes an interned string. Each is written once, with
// its text.
#define VARNOLT_PYTHON_IDS(X) \
    X(sys, "sys") \
    X(os, "os") \
    X(uuid, "uuid") \
    X(shutil, "shutil") \
    X(path, "path") \
    X(argv, "argv") \
    X(exists, "exists") \
    X(isfile, "isfile") \
    X(makedirs, "makedirs") \
    X(join, "join") \
    X(split, "split") \
    X(splitext, "splitext") \
    X(listdir, "listdir") \
    X(readlines, "readlines") \
    X(write, "write") \
    X(close, "close") \
    X(strip, "strip") \
    X(endswith, "endswith") \
    X(format, "format") \
    X(append, "append") \
    X(uuid1, "uuid1") \
    X(copy, "copy") \
    X(fstat, "fstat") \
    X(flush, "flush") \
    X(fileno, "fileno") \
    X(st_mode, "st_mode") \
    X(open, "open") \
    X(range, "range") \
    X(print, "print") \
    X(remove, "remove") \
    X(o_wronly, "O_WRONLY") \
    X(o_creat, "O_CREAT") \
    X(o_excl, "O_EXCL") \
    X(errno_attr, "errno") \
    X(getfilesystemencoding, "getfilesystemencoding") \
    X(buffering, "buffering") \
    X(encoding, "encoding") \
    X(errors, "errors") \
    X(surrogateescape, "surrogateescape") \
    X(import_function, "__import__") \
    X(test_attr, "__test__")

enum class Id : unsigned char {
#define VARNOLT_ENUMERATOR(id, text) id,
    VARNOLT_PYTHON_IDS(VARNOLT_ENUMERATOR)
#undef VARNOLT_ENUMERATOR
};

inline constexpr std::array kIdTexts = {
#define VARNOLT_TEXT(id, text) std::string_view(text),
    VARNOLT_PYTHON_IDS(VARNOLT_TEXT)
#undef VARNOLT_TEXT
};

inline constexpr std::size_t kIdCount = kIdTexts.size();

constexpr std::string_view text_of(Id id) { return kIdTexts[static_cast<std::size_t>(id)]; }

// What the entry prepares on each call of the initialisation function, in
// start-up order, and the module's library holds.
struct Constants {
    // Start-up step 2: for the traceback entry.
    Ref empty_tuple;
    Ref empty_bytes;
    // Step 3: interned names, the run's texts (only the name-like ones
    // interned), the integers.
    std::array<Ref, job::kNameCount> names;
    std::array<Ref, kIdCount> ids;
    std::array<Ref, job::kTextCount> texts;
    Ref zero;
    Ref one;
    Ref eight;
    Ref file_mode;  // 0o666, the mode of an exclusively created copy
    // Step 4: built-ins captured from the built-in module.
    Ref open;
    Ref range;
    // Step 5: the slice up to 8.
    Ref head_slice;

    PyObject* name(Name n) const { return names[static_cast<std::size_t>(n)].get(); }
    PyObject* id(Id i) const { return ids[static_cast<std::size_t>(i)].get(); }
    PyObject* text(Text t) const { return texts[static_cast<std::size_t>(t)].get(); }
};

// Start-up step 3: the strings and integers.
void prepare_constants(Constants& c);

// The built-in `name` of the built-in module, or NameError
// "name '%.200s' is not defined".
Ref builtin(PyObject* builtins, PyObject* name);

class PythonHost {
public:
    using Value = Ref;

    // `module_dict` is the run namespace, `builtins` the built-in module;
    // both must outlive the host.
    PythonHost(const Constants& constants, PyObject* module_dict, PyObject* builtins) noexcept
        : c_(constants), dict_(module_dict), builtins_(builtins) {}

    // Run namespace.
    void bind(Name n, Value v) { bind_object(c_.name(n), v); }
    Value get(Name n) const { return lookup(c_.name(n)); }
    void bind_object(PyObject* name, const Ref& v);
    // `name` in the run namespace, then in the built-in module, else
    // NameError.
    Ref lookup(PyObject* name) const;

    // The host module `name` imported through the built-in module's
    // __import__ (looked up now), with the run namespace as globals.
    Ref import_module(Id name) const;

    Value text(Text t) const { return Ref::borrow(c_.text(t)); }
    Value none() const { return Ref::borrow(Py_None); }
    bool is_none(const Value& v) const { return v.get() == Py_None; }

    std::size_t argv_size() const;
    Value argv_item(std::size_t k) const;

    bool exists(const Value& path) const;
    bool isfile(const Value& path) const;
    void makedirs(const Value& path) const;
    Value join(const Value& a, const Value& b) const;
    std::pair<Value, Value> split(const Value& path) const;
    std::pair<Value, Value> splitext(const Value& path) const;
    Value listdir(const Value& path) const;

    Value open(const Value& path, Text mode) const;
    Value readlines(const Value& file) const;
    void write(const Value& file, const Value& text) const;
    void close(const Value& file) const;
    void close_quietly(Name n) noexcept;
    // os.remove of the path bound to `n`, for the failure path.
    void remove_quietly(Name n) noexcept;

    Value strip(const Value& s, Text chars) const;
    bool endswith(const Value& s, Text suffix) const;
    Value concat(const Value& a, const Value& b) const;
    Value head8(const Value& s) const;
    Value format(Text pattern, const Value& a, const Value& b) const;
    Value format(Text pattern, const Value& a, const Value& b, const Value& c, const Value& d) const;

    Value new_list() const;
    void append(const Value& list, const Value& item) const;
    Value size(const Value& list) const;
    Value item(const Value& list, const Value& index) const;
    template <class F>
    void for_each(const Value& iterable, F&& each) {
        iterate(iterable, each);
    }
    Value plus_one(const Value& n) const;
    template <class F>
    void for_range(const Value& num, F&& each) {
        iterate(call(c_.range, {num.get()}), each);
    }

    // str(uuid.uuid1()), or, while uuid.uuid1 and what it reaches are the
    // interpreter's own, the text of a UUID the module draws itself
    // (own_uuid.hpp).
    Value uuid_text() const;
    // shutil.copy(from, to) into a name reserved for it (the module's own
    // copy while shutil.copy and what it reaches are the interpreter's
    // own); false when `to` is taken and `last` is not set.
    bool copy_new(const Value& from, const Value& to, bool last) const;
    void print_line(const Value& line) const;

private:
    template <class F>
    static void iterate(const Ref& iterable, F& each) {
        Ref it = check(PyObject_GetIter(iterable.get()));
        for (;;) {
            Ref item = Ref::steal(PyIter_Next(it.get()));
            if (!item) {
                if (PyErr_Occurred()) raise_pending();
                return;
            }
            each(std::move(item));
        }
    }

    // callable(*args, **keywords): a new reference, or null with the error
    // pending.
    static PyObject* invoke(PyObject* callable, std::initializer_list<PyObject*> args, PyObject* keywords = nullptr);
    static Ref call(const Ref& callable, std::initializer_list<PyObject*> args, PyObject* keywords = nullptr,
                    SourceLocation where = SourceLocation::current());
    // object.name(*args).
    Ref call_method(const Ref& object, Id name, std::initializer_list<PyObject*> args,
                    SourceLocation where = SourceLocation::current()) const;
    Ref attr(const Ref& object, Id name) const;
    // module.a or module.a.b, the module looked up by name now.
    Ref op(Id module, Id a) const;
    Ref op(Id module, Id a, Id b) const;
    static bool truth(const Ref& v);
    // The module's own copy (exclusive_copy.hpp), one function for each
    // platform: empty where it does not make it, for these paths or
    // while shutil.copy or what it reaches is not the interpreter's own.
    std::optional<bool> own_copy(const Ref& copy, const Value& from, const Value& to, bool last) const;
    // Otherwise: `to` reserved through os.open, then shutil.copy.
    bool copy_through(const Ref& copy, const Value& from, const Value& to, bool last) const;
    // Closes the descriptor `fd` of the file os.open reserved at `to`;
    // false, with the error set, when `to` no longer names that file.
    bool close_reserved(const Ref& fd, const Value& to, const Value& from) const;
    // Removes the copy at `to` after a failure, keeping the failure's error.
    void remove_ours(const Value& to) const;
#if defined(_WIN32)
    // Raises raise_not_on_disk(path) unless the interpreter's descriptor
    // `fd` (os.fstat) is a regular file, i.e. on disk, not a device.
    void require_disk_file(const Ref& fd, const Value& path) const;
#endif

    const Constants& c_;
    PyObject* dict_;
    PyObject* builtins_;
    // Whether shutil.copy and uuid.uuid1 are the interpreter's own, so
    // that the module may take its own paths (own_guard.hpp).
    OwnGuard guard_;
    // `a, b = v` compiled, for a split that gives no tuple of two.
    mutable Ref unpack_code_;
#if VARNOLT_EXCLUSIVE_COPY
    // What the module's own copies learned of the run's file systems.
    mutable CopyMemory copy_memory_;
#endif
};

}  // namespace varnolt::cpython
