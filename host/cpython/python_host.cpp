#include "python_host.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "object_checks.hpp"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "as_written.hpp"
#include "exclusive_copy.hpp"
#include "job/host.hpp"
#include "own_uuid.hpp"

namespace varnolt::cpython {

static_assert(job::Host<PythonHost>);

namespace {

Ref new_string(std::string_view text, bool interned) {
    if (interned) return check(PyStr_InternFromString(std::string(text).c_str()));
    return check(PyStr_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// True when the pending error is an OSError whose errno is `code`; the error
// stays pending either way.
bool pending_os_error_is(int code, PyObject* errno_name) noexcept {
    if (!PyErr_ExceptionMatches(PyExc_OSError)) return false;
    ErrorStash stash;
    PyObject* value = stash.normalized_value();
    if (value == nullptr) return false;
    Ref number = Ref::steal(PyObject_GetAttr(value, errno_name));
    if (!number) {
        PyErr_Clear();
        return false;
    }
    const long n = PyInt_AsLong(number.get());
    if (n == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return n == code;
}

#if !IS_PY3
// CPython 2.7: the interpreter's os.open raises OSError where the open()
// of shutil.copy, which the run stands in for, raises IOError for the same
// failure: the pending error made that IOError (errno, text, file name).
void as_open_raises_it(PyObject* os_open) noexcept {
    if (!is_builtin_of(os_open, "posix", "open") && !is_builtin_of(os_open, "nt", "open")) return;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    auto* e = reinterpret_cast<PyEnvironmentErrorObject*>(value);
    if (value == nullptr || Py_TYPE(value) != reinterpret_cast<PyTypeObject*>(PyExc_OSError) ||
        e->myerrno == nullptr || e->strerror == nullptr) {
        PyErr_Restore(type, value, traceback);
        return;
    }
    Ref args = Ref::steal(e->filename != Py_None ? PyTuple_Pack(3, e->myerrno, e->strerror, e->filename)
                                                 : PyTuple_Pack(2, e->myerrno, e->strerror));
    Ref error = args ? Ref::steal(PyObject_Call(PyExc_IOError, args.get(), nullptr)) : Ref();
    if (!error) {
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
        return;
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyErr_SetObject(PyExc_IOError, error.get());
}
#endif

}  // namespace

void prepare_constants(Constants& c) {
    for (std::size_t k = 0; k < job::kNameCount; ++k) c.names[k] = new_string(job::kNameTexts[k], true);
    for (std::size_t k = 0; k < kIdCount; ++k) c.ids[k] = new_string(kIdTexts[k], true);
    for (std::size_t k = 0; k < job::kTextCount; ++k) {
        const auto t = static_cast<Text>(k);
        c.texts[k] = new_string(job::text_of(t), job::is_name_like(t));
    }
    c.zero = check(PyInt_FromLong(0));
    c.one = check(PyInt_FromLong(1));
    c.eight = check(PyInt_FromLong(8));
    c.file_mode = check(PyInt_FromLong(0666));
}

Ref builtin(PyObject* builtins, PyObject* name) {
    PyObject* found = PyObject_GetAttr(builtins, name);
    if (found == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", PyStr_AsString(name));
        }
        raise_pending();
    }
    return Ref::steal(found);
}

// ---- run namespace ----------------------------------------------------

void PythonHost::bind_object(PyObject* name, const Ref& v) { check_status(PyDict_SetItem(dict_, name, v.get())); }

Ref PythonHost::lookup(PyObject* name) const {
    if (Ref found = entry(dict_, name)) return found;
    return builtin(builtins_, name);
}

Ref PythonHost::import_module(Id name) const {
    Ref import = check(PyObject_GetAttr(builtins_, c_.id(Id::import_function)));
    Ref locals = check(PyDict_New());
    Ref from_list = check(PyList_New(0));
    // CPython 2.7: -1, implicit relative then absolute import. CPython 3 has
    // only absolute imports, and rejects -1: 0.
    Ref level = check(PyInt_FromLong(IS_PY3 ? 0 : -1));
    return call(import, {c_.id(name), dict_, locals.get(), from_list.get(), level.get()});
}

// ---- calls ------------------------------------------------------------

// CPython 3.9 and later take the arguments as a vector (no argument tuple,
// no bound method for a method call). One slot before the arguments stays
// free for the callee (PY_VECTORCALL_ARGUMENTS_OFFSET), so that a bound
// method can put its object there instead of copying the vector.
#if PY_VERSION_HEX >= 0x03090000
#define VARNOLT_VECTORCALL 1
#else
#define VARNOLT_VECTORCALL 0
#endif

namespace {

// The host's calls have at most this many arguments on the vector path;
// a longer call goes through an argument tuple.
constexpr std::size_t kVectorArgs = 5;

[[maybe_unused]] PyObject* call_with_tuple(PyObject* callable, std::initializer_list<PyObject*> args,
                                           PyObject* keywords) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    if (!tuple) return nullptr;
    Py_ssize_t k = 0;
    for (PyObject* a : args) {
        Py_INCREF(a);
        PyTuple_SET_ITEM(tuple.get(), k++, a);
    }
    return PyObject_Call(callable, tuple.get(), keywords);
}

}  // namespace

PyObject* PythonHost::invoke(PyObject* callable, std::initializer_list<PyObject*> args, PyObject* keywords) {
#if VARNOLT_VECTORCALL
    if (args.size() <= kVectorArgs) {
        PyObject* stack[1 + kVectorArgs];
        std::copy(args.begin(), args.end(), stack + 1);
        return PyObject_VectorcallDict(callable, stack + 1, args.size() | PY_VECTORCALL_ARGUMENTS_OFFSET, keywords);
    }
#endif
    return call_with_tuple(callable, args, keywords);
}

Ref PythonHost::call(const Ref& callable, std::initializer_list<PyObject*> args, PyObject* keywords,
                     SourceLocation where) {
    return check(invoke(callable.get(), args, keywords), where);
}

Ref PythonHost::call_method(const Ref& object, Id name, std::initializer_list<PyObject*> args,
                            SourceLocation where) const {
#if VARNOLT_VECTORCALL
    // The method is looked up as object.name is, then called with the
    // object first.
    if (args.size() <= kVectorArgs) {
        PyObject* stack[2 + kVectorArgs];
        stack[1] = object.get();
        std::copy(args.begin(), args.end(), stack + 2);
        return check(PyObject_VectorcallMethod(c_.id(name), stack + 1,
                                               (1 + args.size()) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr),
                     where);
    }
#endif
    return call(attr(object, name), args, nullptr, where);
}

Ref PythonHost::attr(const Ref& object, Id name) const { return check(PyObject_GetAttr(object.get(), c_.id(name))); }

Ref PythonHost::op(Id module, Id a) const { return attr(lookup(c_.id(module)), a); }

Ref PythonHost::op(Id module, Id a, Id b) const { return attr(op(module, a), b); }

bool PythonHost::truth(const Ref& v) { return check_status(PyObject_IsTrue(v.get())) != 0; }

#if defined(_WIN32)
void PythonHost::require_disk_file(const Ref& fd, const Value& path) const {
    // The C run-time's fstat tells a disk file (S_IFREG) from a device
    // (S_IFCHR) or a pipe.
    Ref mode = attr(call(op(Id::os, Id::fstat), {fd.get()}), Id::st_mode);
    const long bits = PyInt_AsLong(mode.get());
    if (bits == -1 && PyErr_Occurred()) raise_pending();
    if ((bits & 0170000) != 0100000) raise_not_on_disk(path.get());
}
#endif

// ---- argument vector ---------------------------------------------------

std::size_t PythonHost::argv_size() const {
    const Py_ssize_t n = PyObject_Length(op(Id::sys, Id::argv).get());
    if (n < 0) raise_pending();
    return static_cast<std::size_t>(n);
}

PythonHost::Value PythonHost::argv_item(std::size_t k) const {
    Ref argv = op(Id::sys, Id::argv);
    Ref index = check(PyInt_FromSize_t(k));
    return check(PyObject_GetItem(argv.get(), index.get()));
}

// ---- paths and folders -------------------------------------------------

bool PythonHost::exists(const Value& path) const { return truth(call(op(Id::os, Id::path, Id::exists), {path.get()})); }

bool PythonHost::isfile(const Value& path) const { return truth(call(op(Id::os, Id::path, Id::isfile), {path.get()})); }

void PythonHost::makedirs(const Value& path) const { call(op(Id::os, Id::makedirs), {path.get()}); }

PythonHost::Value PythonHost::join(const Value& a, const Value& b) const {
    return call(op(Id::os, Id::path, Id::join), {a.get(), b.get()});
}

std::pair<PythonHost::Value, PythonHost::Value> PythonHost::split(const Value& path) const {
    // The run takes the second part, os.path.split(p)[1]; it is read first.
    Ref parts = call(op(Id::os, Id::path, Id::split), {path.get()});
    if (PyTuple_CheckExact(parts.get()) && PyTuple_GET_SIZE(parts.get()) >= 2) {
        // Indexing a tuple has no effects of its own: take both parts.
        return {Ref::borrow(PyTuple_GET_ITEM(parts.get(), 0)), Ref::borrow(PyTuple_GET_ITEM(parts.get(), 1))};
    }
    Ref tail = check(PyObject_GetItem(parts.get(), c_.one.get()));
    Ref head = check(PyObject_GetItem(parts.get(), c_.zero.get()));
    return {std::move(head), std::move(tail)};
}

std::pair<PythonHost::Value, PythonHost::Value> PythonHost::splitext(const Value& path) const {
    // basename, ext = os.path.splitext(name): unpacking of exactly two.
    Ref parts = call(op(Id::os, Id::path, Id::splitext), {path.get()});
    if (PyTuple_CheckExact(parts.get()) && PyTuple_GET_SIZE(parts.get()) == 2) {
        return {Ref::borrow(PyTuple_GET_ITEM(parts.get(), 0)), Ref::borrow(PyTuple_GET_ITEM(parts.get(), 1))};
    }
    // Anything else is unpacked by the interpreter, which words its errors.
    return unpack_two(parts.get(), dict_, unpack_code_);
}

PythonHost::Value PythonHost::listdir(const Value& path) const { return call(op(Id::os, Id::listdir), {path.get()}); }

// ---- files ---------------------------------------------------------------

// The Windows C run-time has no line buffering (_IOLBF is full buffering
// there), which CPython 2's file objects rely on: the mapping log gets a
// buffer larger than any line, and write() flushes it after each line.
#if defined(_WIN32) && !IS_PY3
#define VARNOLT_FLUSH_EACH_LINE 1
#else
#define VARNOLT_FLUSH_EACH_LINE 0
#endif

PythonHost::Value PythonHost::open(const Value& path, Text mode) const {
    // The mapping log is line-buffered: each mapping line reaches the
    // operating system as it is written, so a process killed at any moment
    // leaves every line of a finished copy, and no torn line.
    const bool line_buffered = mode == Text::write_mode;
#if IS_PY3 && defined(_WIN32)
    // Text mode in open()'s own encoding there, the ANSI code page (UTF-8
    // in the interpreter's UTF-8 mode), strict: names are Unicode on
    // Windows, and a name that encoding lacks fails at its line, as the
    // interpreter's own open() and print() fail.
    Ref file = line_buffered ? call(c_.open, {path.get(), c_.text(mode), c_.one.get()})
                             : call(c_.open, {path.get(), c_.text(mode)});
    // A device's name (a prefix NUL.) opens the device: the lines would
    // reach no disk. Checked on the interpreter's own file objects.
    if (line_buffered && std::strcmp(Py_TYPE(file.get())->tp_name, "_io.TextIOWrapper") == 0) {
        try {
            require_disk_file(call_method(file, Id::fileno, {}), path);
        } catch (const PythonError&) {
            ErrorStash stash;
            Ref closed = Ref::steal(PyObject_CallMethodObjArgs(file.get(), c_.id(Id::close), nullptr));
            PyErr_Clear();
            throw;
        }
    }
    return file;
#elif IS_PY3
    // Text mode in the file-system encoding with "surrogateescape": a path or
    // name that is not valid in that encoding reaches the file, or comes back
    // from it, byte for byte, as the interpreter's own str values hold it.
    Ref encoding = call(op(Id::sys, Id::getfilesystemencoding), {});
    Ref keywords = check(PyDict_New());
    if (line_buffered) check_status(PyDict_SetItem(keywords.get(), c_.id(Id::buffering), c_.one.get()));
    check_status(PyDict_SetItem(keywords.get(), c_.id(Id::encoding), encoding.get()));
    check_status(PyDict_SetItem(keywords.get(), c_.id(Id::errors), c_.id(Id::surrogateescape)));
    return call(c_.open, {path.get(), c_.text(mode)}, keywords.get());
#elif VARNOLT_FLUSH_EACH_LINE
    if (!line_buffered) return call(c_.open, {path.get(), c_.text(mode)});
    Ref size = check(PyInt_FromLong(64 * 1024));
    Ref file = call(c_.open, {path.get(), c_.text(mode), size.get()});
    // A device's name (a prefix NUL.) opens the device: the lines would
    // reach no disk. Checked on the interpreter's own file objects.
    if (PyFile_CheckExact(file.get())) {
        try {
            require_disk_file(call_method(file, Id::fileno, {}), path);
        } catch (const PythonError&) {
            ErrorStash stash;
            Ref closed = Ref::steal(PyObject_CallMethodObjArgs(file.get(), c_.id(Id::close), nullptr));
            PyErr_Clear();
            throw;
        }
    }
    return file;
#else
    if (line_buffered) return call(c_.open, {path.get(), c_.text(mode), c_.one.get()});
    return call(c_.open, {path.get(), c_.text(mode)});
#endif
}

PythonHost::Value PythonHost::readlines(const Value& file) const { return call_method(file, Id::readlines, {}); }

void PythonHost::write(const Value& file, const Value& text) const {
    call_method(file, Id::write, {text.get()});
#if VARNOLT_FLUSH_EACH_LINE
    // The interpreter's own file object (one a replaced open returned is
    // written as it is): its buffer holds this whole line, which the flush
    // hands to the system in one write.
    if (PyFile_CheckExact(file.get())) call_method(file, Id::flush, {});
#endif
}

void PythonHost::close(const Value& file) const { call_method(file, Id::close, {}); }

void PythonHost::close_quietly(Name n) noexcept {
    ErrorStash stash;  // the run's error stays as it is
    PyObject* found = nullptr;
    PyDict_GetItemRef(dict_, c_.name(n), &found);  // a lookup that fails finds nothing to close
    Ref file = Ref::steal(found);
    if (file) {
        Ref result = Ref::steal(PyObject_CallMethodObjArgs(file.get(), c_.id(Id::close), nullptr));
    }
    PyErr_Clear();
}

void PythonHost::remove_quietly(Name n) noexcept {
    ErrorStash stash;  // the run's error stays as it is
    PyObject* found = nullptr;
    PyDict_GetItemRef(dict_, c_.name(n), &found);  // a lookup that fails finds nothing to remove
    Ref path = Ref::steal(found);
    if (path) {
        try {
            call(op(Id::os, Id::remove), {path.get()});
        } catch (...) {
            // The run's own error is the one reported.
        }
    }
    PyErr_Clear();
}

// ---- strings -------------------------------------------------------------

PythonHost::Value PythonHost::strip(const Value& s, Text chars) const {
    return call_method(s, Id::strip, {c_.text(chars)});
}

bool PythonHost::endswith(const Value& s, Text suffix) const {
    return truth(call_method(s, Id::endswith, {c_.text(suffix)}));
}

PythonHost::Value PythonHost::concat(const Value& a, const Value& b) const {
    return check(PyNumber_Add(a.get(), b.get()));
}

PythonHost::Value PythonHost::head8(const Value& s) const {
    return check(PyObject_GetItem(s.get(), c_.head_slice.get()));
}

PythonHost::Value PythonHost::format(Text pattern, const Value& a, const Value& b) const {
    return call_method(text(pattern), Id::format, {a.get(), b.get()});
}

PythonHost::Value PythonHost::format(Text pattern, const Value& a, const Value& b, const Value& c,
                                     const Value& d) const {
    return call_method(text(pattern), Id::format, {a.get(), b.get(), c.get(), d.get()});
}

// ---- lists and integers ------------------------------------------------

PythonHost::Value PythonHost::new_list() const { return check(PyList_New(0)); }

void PythonHost::append(const Value& list, const Value& item) const {
    if (PyList_CheckExact(list.get())) {
        check_status(PyList_Append(list.get(), item.get()));
    } else {
        call_method(list, Id::append, {item.get()});
    }
}

PythonHost::Value PythonHost::size(const Value& list) const {
    const Py_ssize_t n = PyObject_Length(list.get());
    if (n < 0) raise_pending();
    return check(PyInt_FromSsize_t(n));
}

PythonHost::Value PythonHost::item(const Value& list, const Value& index) const {
    return check(PyObject_GetItem(list.get(), index.get()));
}

PythonHost::Value PythonHost::plus_one(const Value& n) const { return check(PyNumber_Add(n.get(), c_.one.get())); }

// ---- UUID, copy, output ----------------------------------------------------

PythonHost::Value PythonHost::uuid_text() const {
    // Drawn by the module while uuid.uuid1 and what it reaches are the
    // interpreter's own; otherwise str(uuid.uuid1()).
    Ref uuid1 = op(Id::uuid, Id::uuid1);
    if (Ref text = OwnUuid::draw(guard_, uuid1.get())) return text;
    Ref uuid = call(uuid1, {});
    Ref text = check(PyObject_Str(uuid.get()));
    OwnUuid::follow(text.get());
    return text;
}

#if VARNOLT_EXCLUSIVE_COPY || VARNOLT_EXCLUSIVE_COPY_WINDOWS
namespace {

// The file-system bytes of both paths, when they are exactly the
// interpreter's str and hold no NUL byte; otherwise empty (shutil.copy and
// os.open are left to accept or refuse such paths).
struct PathBytes {
    Ref from;
    Ref to;
    explicit operator bool() const noexcept { return from && to; }
};

PathBytes path_bytes(PyObject* from, PyObject* to) {
    const auto plain = [](const Ref& b) {
        return b && std::strlen(PyBytes_AS_STRING(b.get())) == static_cast<std::size_t>(PyBytes_GET_SIZE(b.get()));
    };
    PathBytes bytes;
#if IS_PY3
    if (!PyUnicode_CheckExact(from) || !PyUnicode_CheckExact(to)) return {};
    bytes.from = Ref::steal(PyUnicode_EncodeFSDefault(from));
    bytes.to = bytes.from ? Ref::steal(PyUnicode_EncodeFSDefault(to)) : Ref();
    if (!bytes) {
        PyErr_Clear();  // shutil.copy reports that itself
        return {};
    }
#else
    if (!PyString_CheckExact(from) || !PyString_CheckExact(to)) return {};
    bytes.from = Ref::borrow(from);
    bytes.to = Ref::borrow(to);
#endif
    if (!plain(bytes.from) || !plain(bytes.to)) return {};
    return bytes;
}

}  // namespace
#endif

bool PythonHost::copy_new(const Value& from, const Value& to, bool last) const {
    Ref shutil = lookup(c_.id(Id::shutil));
    Ref copy = attr(shutil, Id::copy);
    if (const std::optional<bool> made = own_copy(copy, from, to, last)) return *made;
    return copy_through(copy, from, to, last);
}

void PythonHost::remove_ours(const Value& to) const {
    // Through the interpreter's os.remove, with the failure's own error
    // kept as it is.
    ErrorStash stash;
    try {
        call(op(Id::os, Id::remove), {to.get()});
    } catch (const PythonError&) {
        PyErr_Clear();
    }
}

#if VARNOLT_EXCLUSIVE_COPY
// While shutil.copy and all it reaches are the interpreter's own, the
// module does its work itself (exclusive_copy.hpp), for plain paths.
std::optional<bool> PythonHost::own_copy(const Ref& copy, const Value& from, const Value& to, bool last) const {
    const PathBytes bytes = path_bytes(from.get(), to.get());
    if (!bytes) return std::nullopt;
    PyObject* shutil_dict = guard_.check(Own::copy, copy.get());
    if (shutil_dict == nullptr) return std::nullopt;
    const CopyPaths paths{from.get(), to.get(), PyBytes_AS_STRING(bytes.from.get()), PyBytes_AS_STRING(bytes.to.get())};
    bool named = false;
    try {
        return copy_exclusive(paths, last, shutil_dict, copy_memory_, named);
    } catch (const PythonError&) {
        if (named) remove_ours(to);
        throw;
    }
}
#elif VARNOLT_EXCLUSIVE_COPY_WINDOWS
// While shutil.copy and all it reaches are the interpreter's own, the
// module does its work itself, opening the source first (its errors are
// shutil.copy's, with nothing created), then creating the copy exclusively
// and writing into that very file. (shutil.copy would open an exclusively
// created file again with O_TRUNC.)
std::optional<bool> PythonHost::own_copy(const Ref& copy, const Value& from, const Value& to, bool last) const {
    const PathBytes bytes = path_bytes(from.get(), to.get());
    if (!bytes) return std::nullopt;
    PyObject* shutil_dict = guard_.check(Own::copy, copy.get());
    if (shutil_dict == nullptr) return std::nullopt;
    const CopyPaths paths{from.get(), to.get(), PyBytes_AS_STRING(bytes.from.get()), PyBytes_AS_STRING(bytes.to.get())};
    return copy_exclusive(paths, shutil_dict, last, [&] { remove_ours(to); });
}
#else
// CPython 3 on Windows other than 3.7 to 3.11: always shutil.copy.
std::optional<bool> PythonHost::own_copy(const Ref&, const Value&, const Value&, bool) const { return std::nullopt; }
#endif

#if defined(_WIN32)
// A device's name (NUL.jpg) opens the device: refused, as by the module's
// own copy, before the reserved file is closed.
bool PythonHost::close_reserved(const Ref& fd, const Value& to, const Value&) const {
    try {
        require_disk_file(fd, to);
    } catch (const PythonError&) {
        ErrorStash stash;
        Ref closed = Ref::steal(invoke(op(Id::os, Id::close).get(), {fd.get()}));
        PyErr_Clear();
        throw;
    }
    call(op(Id::os, Id::close), {fd.get()});
    return true;
}
#else
// The file just reserved, as it is now, checked again once it is closed,
// right before shutil.copy opens the name, so that a file or link put in
// its place meanwhile is not written through. (A replaced os.open that
// made no such file leaves nothing to check.)
bool PythonHost::close_reserved(const Ref& fd, const Value& to, const Value& from) const {
    const PathBytes bytes = path_bytes(from.get(), to.get());
    struct stat reserved;
    const bool watch = bytes && ::lstat(PyBytes_AS_STRING(bytes.to.get()), &reserved) == 0 &&
                       S_ISREG(reserved.st_mode) && reserved.st_size == 0;
    call(op(Id::os, Id::close), {fd.get()});
    if (watch && !still_reserved(PyBytes_AS_STRING(bytes.to.get()), reserved)) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, to.get());
        return false;
    }
    return true;
}
#endif

bool PythonHost::copy_through(const Ref& copy, const Value& from, const Value& to, bool last) const {
    // shutil.copy or what it reaches replaced, paths that are not plain
    // strings, CPython 3 on Windows other than 3.7 to 3.11: the test that `to` is
    // free and its creation are one step, os.open with O_CREAT | O_EXCL
    // through the interpreter's os; then shutil.copy writes into the file
    // created.
    Ref flags = check(PyNumber_Or(op(Id::os, Id::o_wronly).get(), op(Id::os, Id::o_creat).get()));
    flags = check(PyNumber_Or(flags.get(), op(Id::os, Id::o_excl).get()));
    Ref os_open = op(Id::os, Id::open);
    Ref fd = Ref::steal(invoke(os_open.get(), {to.get(), flags.get(), c_.file_mode.get()}));
    if (!fd) {
        if (!last && pending_os_error_is(EEXIST, c_.id(Id::errno_attr))) {
            PyErr_Clear();
            return false;
        }
#if !IS_PY3
        as_open_raises_it(os_open.get());
#endif
        raise_pending();
    }
    bool reserved;
    try {
        reserved = close_reserved(fd, to, from);
    } catch (const PythonError&) {
        remove_ours(to);
        throw;
    }
    // Whatever is at the name now is not ours to remove.
    if (!reserved) raise_pending();
    try {
        call(copy, {from.get(), to.get()});
    } catch (const PythonError&) {
        remove_ours(to);
        throw;
    }
    return true;
}

void PythonHost::print_line(const Value& line) const {
#if IS_PY3
    // print(line): a print of the caller's is called; the interpreter's own
    // is done here, as it does it.
    Ref print = lookup(c_.id(Id::print));
    if (!is_builtin_of(print.get(), kBuiltinModuleName, "print")) {
        call(print, {line.get()});
        return;
    }
#endif
    // sys.stdout of the interpreter's own sys, looked up for every line.
    PyObject* found = nullptr;
    if (sys_attribute("stdout", &found) < 0) raise_pending();
    Ref out = Ref::steal(found);
    if (!out) {
        PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
        raise_pending();
    }
#if IS_PY3
    if (out.get() == Py_None) return;  // print() writes nothing
#else
    // The soft-space rule of print: clear the flag; a set flag asks for one
    // space first.
    if (PyFile_SoftSpace(out.get(), 0) != 0) check_status(PyFile_WriteString(" ", out.get()));
#endif
    check_status(PyFile_WriteObject(line.get(), out.get(), Py_PRINT_RAW));
    check_status(PyFile_WriteString("\n", out.get()));
#if !IS_PY3
    PyFile_SoftSpace(out.get(), 0);
#endif
}

}  // namespace varnolt::cpython
