// Owned interpreter references and the host's error marker.
//
// Every interpreter reference of the module is held by a Ref; a failing
// interpreter call leaves the interpreter's error indicator set and throws
// PythonError, which only marks that the error is pending.
#pragma once

#include "python.hpp"

#include <initializer_list>
#include <utility>

#include "source_location.hpp"

namespace varnolt::cpython {

// One owned reference, or none.
class Ref {
public:
    Ref() noexcept = default;
    // Takes over a new reference (may be null).
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    // Takes a reference of its own to a borrowed object (may be null).
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }

    Ref(const Ref& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Gives the reference away (for calls that steal one).
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    void reset() noexcept { Ref().swap(*this); }
    void swap(Ref& other) noexcept { std::swap(p_, other.p_); }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// The host's error: the interpreter's error indicator is set. `where` is the
// module's own source position of the failing call.
class PythonError {
public:
    explicit PythonError(SourceLocation where) noexcept : where_(where) {}
    const SourceLocation& where() const noexcept { return where_; }

private:
    SourceLocation where_;
};

[[noreturn]] inline void raise_pending(SourceLocation where = SourceLocation::current()) { throw PythonError(where); }

// A new reference from an interpreter call, or the call's error.
inline Ref check(PyObject* p, SourceLocation where = SourceLocation::current()) {
    if (p == nullptr) raise_pending(where);
    return Ref::steal(p);
}

// A borrowed reference from an interpreter call, or the call's error.
inline Ref check_borrowed(PyObject* p, SourceLocation where = SourceLocation::current()) {
    if (p == nullptr) raise_pending(where);
    return Ref::borrow(p);
}

// A status (negative on failure) from an interpreter call.
inline int check_status(int status, SourceLocation where = SourceLocation::current()) {
    if (status < 0) raise_pending(where);
    return status;
}

// Holds the pending error (if any) aside for its lifetime and puts it back
// unchanged at its end; whatever happens in between is not the run's error.
class ErrorStash {
public:
    ErrorStash() noexcept { PyErr_Fetch(&type_, &value_, &traceback_); }
    ~ErrorStash() { PyErr_Restore(type_, value_, traceback_); }
    ErrorStash(const ErrorStash&) = delete;
    ErrorStash& operator=(const ErrorStash&) = delete;

    // The error's value, normalised to an exception instance (or null).
    PyObject* normalized_value() noexcept {
        if (type_ != nullptr) PyErr_NormalizeException(&type_, &value_, &traceback_);
        return value_;
    }

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

}  // namespace varnolt::cpython
