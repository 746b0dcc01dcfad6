#include "as_written.hpp"

#include "object_checks.hpp"

namespace varnolt::cpython {

namespace {

// The value that `raise value` raises, set as the pending error.
void set_raised(PyObject* value) {
#if !IS_PY3
    // CPython 2.7 raises the first item of a tuple.
    while (PyTuple_Check(value) && PyTuple_GET_SIZE(value) > 0) value = PyTuple_GET_ITEM(value, 0);
#endif
    if (PyExceptionClass_Check(value)) {
#if IS_PY3
        Ref instance = check(PyObject_CallObject(value, nullptr));
        if (!PyExceptionInstance_Check(instance.get())) {
            PyErr_Format(PyExc_TypeError, "calling %R should have returned an instance of BaseException, not %R",
                         value, reinterpret_cast<PyObject*>(Py_TYPE(instance.get())));
            return;
        }
        PyErr_SetObject(PyExceptionInstance_Class(instance.get()), instance.get());
#else
        PyErr_SetNone(value);  // made an instance when it is normalised
#endif
        return;
    }
    if (PyExceptionInstance_Check(value)) {
        PyErr_SetObject(PyExceptionInstance_Class(value), value);
        return;
    }
#if IS_PY3
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
#else
    PyErr_Format(PyExc_TypeError, "exceptions must be old-style classes or derived from BaseException, not %s",
                 Py_TYPE(value)->tp_name);
#endif
}

// The pending error without the traceback entries of the module's own
// statement: the error is the step's, as the interpreter raises it in the
// caller's code.
void drop_traceback() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
#if IS_PY3
    if (value != nullptr) PyException_SetTraceback(value, Py_None);
#endif
    Py_XDECREF(traceback);
    PyErr_Restore(type, value, nullptr);
}

}  // namespace

void raise_global(PyObject* globals, const char* name, PyObject* message) {
    Ref key = check(PyStr_InternFromString(name));
    Ref callable = entry(globals, key.get());
    if (!callable) {
        const Ref held = entry(globals, "__builtins__");
        PyObject* builtins = held.get();
        if (builtins != nullptr && PyModule_Check(builtins)) builtins = PyModule_GetDict(builtins);
        if (builtins != nullptr && PyDict_Check(builtins)) callable = entry(builtins, key.get());
    }
    if (!callable) {
#if IS_PY3
        PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", name);
#else
        PyErr_Format(PyExc_NameError, "global name '%.200s' is not defined", name);
#endif
        raise_pending();
    }
    Ref raised = check(PyObject_CallFunctionObjArgs(callable.get(), message, nullptr));
    set_raised(raised.get());
    raise_pending();
}

std::pair<Ref, Ref> unpack_two(PyObject* v, PyObject* globals, Ref& code) {
    if (!code) code = check(Py_CompileString("a, b = v\n", "varnolt", Py_file_input));
    Ref locals = check(PyDict_New());
    check_status(PyDict_SetItemString(locals.get(), "v", v));
#if IS_PY3
    Ref done = Ref::steal(PyEval_EvalCode(code.get(), globals, locals.get()));
#else
    Ref done = Ref::steal(PyEval_EvalCode(reinterpret_cast<PyCodeObject*>(code.get()), globals, locals.get()));
#endif
    if (!done) {
        drop_traceback();
        raise_pending();
    }
    Ref a = entry(locals.get(), "a");
    Ref b = entry(locals.get(), "b");
    if (!a || !b) raise_pending();
    return {std::move(a), std::move(b)};
}

}  // namespace varnolt::cpython
