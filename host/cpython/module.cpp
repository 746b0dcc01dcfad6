// The module entry: importing `varnolt` performs one run.
//
// CPython 2.7 calls the exported `initvarnolt`, CPython 3 `PyInit_varnolt`
// (single-phase initialisation); both run the same start-up (version check,
// module, constants, built-ins, host modules) and then the run of
// job/driver.hpp with the module's dictionary as the run namespace. A failing
// step leaves the interpreter's error as the host raised it, with one
// traceback entry for "varnolt.py", "init varnolt" and the step's reported
// line.
//
// A free-threaded CPython turns the GIL on while a module's init function
// runs, and for good unless the module says it runs without it. There the
// module is initialised in two phases: `PyInit_varnolt` only gives the
// module's definition, which says so, and the run is its execution step,
// which the interpreter runs with the GIL off; so the caller's other threads
// keep running in parallel during the run, too. The module is then in
// sys.modules while the run goes on (and left out after a failure), as a
// module written in Python is.
#include "python.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "job/driver.hpp"
#include "job/failure.hpp"
#include "python_host.hpp"
#include "ref.hpp"
#include "version_check.hpp"

#define VARNOLT_STRINGIFY_(x) #x
#define VARNOLT_STRINGIFY(x) VARNOLT_STRINGIFY_(x)

namespace varnolt::cpython {
namespace {

constexpr const char* kModuleName = "varnolt";
constexpr const char* kTracebackFile = "varnolt.py";
constexpr const char* kTracebackFunction = "init varnolt";

// "major.minor" of the headers the module is built against.
constexpr const char* kCompiledVersion = VARNOLT_STRINGIFY(PY_MAJOR_VERSION) "." VARNOLT_STRINGIFY(PY_MINOR_VERSION);
constexpr VersionRule kVersionRule = IS_PY3 ? VersionRule::major_minor : VersionRule::first_and_third_character;

// The module-creation call of API version 1013.
constexpr int kApiVersion = 1013;
static_assert(PYTHON_API_VERSION == kApiVersion, "headers of another C API version");

// No functions, no documentation string.
PyMethodDef g_methods[] = {{nullptr, nullptr, 0, nullptr}};

#ifdef Py_GIL_DISABLED
int execute_guarded(PyObject* module) noexcept;

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(execute_guarded)},
    // The library's state (the last call's constants, the UUID clock) is
    // the process's.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    kModuleName,
    nullptr,  // m_doc
    0,        // m_size: no state of the module's own, state in the library
    g_methods,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};
#elif IS_PY3
PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    kModuleName,
    nullptr,  // m_doc
    -1,       // m_size: single-phase, state in the library
    g_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
#endif

// Held by the module's library: what the last call prepared, and the entry's
// own reference to the module it loaded. The holder is left to the process at
// its end, so that nothing is released after the interpreter is gone.
struct LibraryState {
    // Shared with the call that is running, which keeps its own even if a
    // nested import (from code the run calls) starts another call.
    std::shared_ptr<const Constants> constants;
    Ref module;
};

LibraryState& library_state() {
    static LibraryState* state = new LibraryState();
    return *state;
}

// Two runs may start at once on a free-threaded interpreter: each sets the
// holder under this lock (what it replaces goes after, outside of it).
std::mutex g_library_lock;

template <class T>
void keep(T LibraryState::*member, T value) {
    {
        const std::lock_guard<std::mutex> lock(g_library_lock);
        std::swap(library_state().*member, value);
    }
}

// Start-up step 1. Returns -1 when the warning became an error.
int warn_on_version_mismatch() {
    const VersionCheck check = check_version(kCompiledVersion, Py_GetVersion(), kVersionRule);
    if (!check.mismatch) return 0;
    const std::string message = version_warning(check, kModuleName);
    // No category: the host's default, RuntimeWarning; stack level 1.
    return PyErr_WarnEx(nullptr, message.c_str(), 1);
}

#ifndef Py_GIL_DISABLED
Ref create_module() {
#if IS_PY3
    // A new reference: the entry's own.
    return Ref::steal(PyModule_Create2(&g_definition, kApiVersion));
#else
    // Borrowed from sys.modules: the entry takes a reference of its own.
    return Ref::borrow(Py_InitModule4(kModuleName, g_methods, nullptr, nullptr, kApiVersion));
#endif
}
#endif

// A failure before the module's dictionary is at hand: no traceback entry;
// when the host reports no error, ImportError "init varnolt".
PyObject* fail_before_module() {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, kTracebackFunction);
    return nullptr;
}

// Makes sure the run failure's error is the pending one; returns the
// module's own source position of the failure.
SourceLocation pass_on(const job::RunFailure& failure, SourceLocation fallback) {
    try {
        failure.rethrow_error();
    } catch (const PythonError& e) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
        return e.where();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
    return fallback;
}

std::string traceback_function([[maybe_unused]] const SourceLocation& where) {
#ifdef VARNOLT_TRACEBACK_SOURCE_POSITION
    // Diagnostic build: "%s (%s:%d)" with the module's own source position.
    std::string_view file = where.file_name();
    if (const auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    return std::string(kTracebackFunction) + " (" + std::string(file) + ":" + std::to_string(where.line()) + ")";
#else
    return kTracebackFunction;
#endif
}

// One traceback entry of the module on the pending error: file "varnolt.py",
// function "init varnolt", the reported line, the run namespace as the
// frame's globals. The error itself stays as it is; when the entry cannot be
// made, the error goes on without it.
void add_traceback([[maybe_unused]] const Constants& c, int line, const std::string& function,
                   PyObject* globals) noexcept {
    Ref code;
    Ref frame;
    {
        ErrorStash stash;
#if IS_PY3
        code = Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(kTracebackFile, function.c_str(), line)));
#else
        Ref file = Ref::steal(PyString_FromString(kTracebackFile));
        Ref name = Ref::steal(PyString_FromString(function.c_str()));
        if (file && name && c.empty_tuple && c.empty_bytes) {
            PyObject* empty_tuple = c.empty_tuple.get();
            PyObject* empty_bytes = c.empty_bytes.get();
            code = Ref::steal(reinterpret_cast<PyObject*>(PyCode_New(0, 0, 0, 0, empty_bytes, empty_tuple, empty_tuple,
                                                                     empty_tuple, empty_tuple, empty_tuple, file.get(),
                                                                     name.get(), line, empty_bytes)));
        }
#endif
        if (code) {
            frame = Ref::steal(reinterpret_cast<PyObject*>(
                PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals, nullptr)));
        }
        PyErr_Clear();
    }
    if (!frame) return;
#if !IS_PY3
    reinterpret_cast<PyFrameObject*>(frame.get())->f_lineno = line;
#endif
    PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

// Step 2's empty values of the traceback entry, in the constants of a new
// call, which the library holds from then on; null with the error pending.
std::shared_ptr<Constants> new_constants() {
    const auto constants = std::make_shared<Constants>();
    keep(&LibraryState::constants, std::shared_ptr<const Constants>(constants));
    constants->empty_tuple = Ref::steal(PyTuple_New(0));
    if (!constants->empty_tuple) return nullptr;
    constants->empty_bytes = Ref::steal(PyBytes_FromStringAndSize("", 0));
    if (!constants->empty_bytes) return nullptr;
    return constants;
}

// Steps 2 (from __builtins__ on) to 8 in the module, whose dictionary is the
// run namespace. False with the error pending and the module's traceback
// entry on it.
bool run_in(const Ref& module, PyObject* dict, Constants& c) {
    try {
        using job::at;
        Ref builtins = at(1, [] { return check(PyImport_AddModuleRef(kBuiltinModuleName)); });
        at(1, [&] { check_status(PyObject_SetAttrString(module.get(), "__builtins__", builtins.get())); });

        // 3. Strings and integers.
        at(1, [&] { prepare_constants(c); });
        // 4. The captured built-ins.
        c.open = at(19, [&] { return builtin(builtins.get(), c.id(Id::open)); });
        c.range = at(38, [&] { return builtin(builtins.get(), c.id(Id::range)); });
        // 5. The slice up to 8.
        c.head_slice = at(42, [&] { return check(PySlice_New(nullptr, c.eight.get(), nullptr)); });

        // 6. The host modules.
        PythonHost host(c, dict, builtins.get());
        const auto import = [&](Id name) { host.bind_object(c.id(name), host.import_module(name)); };
        at(1, [&] { import(Id::sys); });
        at(1, [&] { import(Id::os); });
        at(2, [&] { import(Id::uuid); });
        at(3, [&] { import(Id::shutil); });

        // 7. The run.
        job::run(host);

        // 8. __test__.
        at(1, [&] { host.bind_object(c.id(Id::test_attr), check(PyDict_New())); });
    } catch (const job::RunFailure& failure) {
        const SourceLocation where = pass_on(failure, SourceLocation::current());
        add_traceback(c, failure.line(), traceback_function(where), dict);
        return false;
    }
    return true;
}

#ifdef Py_GIL_DISABLED
// The execution step: steps 1 to 8 in the module the interpreter made from
// the definition; 9, the entry keeps its own reference. -1 on failure.
int execute(PyObject* module) {
    // 1. Version check. 2. The constants.
    std::shared_ptr<Constants> constants;
    if (warn_on_version_mismatch() < 0 || !(constants = new_constants())) {
        fail_before_module();
        return -1;
    }
    PyObject* dict = PyModule_GetDict(module);
    if (dict == nullptr || !run_in(Ref::borrow(module), dict, *constants)) return -1;
    keep(&LibraryState::module, Ref::borrow(module));
    return 0;
}

// Never lets a C++ exception reach the interpreter.
int execute_guarded(PyObject* module) noexcept {
    try {
        return execute(module);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, kTracebackFunction);
    }
    return -1;
}
#else
PyObject* enter() {
    // 1. Version check.
    if (warn_on_version_mismatch() < 0) return fail_before_module();

    // 2. The empty values of the traceback entry, the module with the
    // entry's own reference, its dictionary, __builtins__.
    const auto constants = new_constants();
    if (!constants) return fail_before_module();
    Ref module = create_module();
    if (!module) return fail_before_module();
    // Only taking the dictionary failed: give up the module, error unchanged.
    Ref dict = Ref::borrow(PyModule_GetDict(module.get()));
    if (!dict) return nullptr;

    // On a failure `module` gives up the entry's own reference. On CPython
    // 2.7 the module stays in sys.modules, with the values of every step
    // done.
    if (!run_in(module, dict.get(), *constants)) return nullptr;

    // 9. The entry keeps its own reference.
    keep(&LibraryState::module, module);
#if IS_PY3
    // The interpreter gets a reference of its own.
    return module.release();
#else
    return nullptr;
#endif
}

// Never lets a C++ exception reach the interpreter.
PyObject* enter_guarded() noexcept {
    try {
        return enter();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, kTracebackFunction);
    }
    return nullptr;
}
#endif

}  // namespace
}  // namespace varnolt::cpython

// The only exported symbol (the library is built with hidden visibility;
// older headers' PyMODINIT_FUNC does not export by itself). A Windows DLL
// exports what is marked so, and then nothing else.
#ifdef _WIN32
#define VARNOLT_EXPORT extern "C" __declspec(dllexport)
#else
#define VARNOLT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifdef Py_GIL_DISABLED
VARNOLT_EXPORT PyObject* PyInit_varnolt(void) { return PyModuleDef_Init(&varnolt::cpython::g_definition); }
#elif IS_PY3
VARNOLT_EXPORT PyObject* PyInit_varnolt(void) { return varnolt::cpython::enter_guarded(); }
#else
VARNOLT_EXPORT void initvarnolt(void) { varnolt::cpython::enter_guarded(); }
#endif
