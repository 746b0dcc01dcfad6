// The module's own copy on Windows, for CPython 2.7, whose shutil.copy(src,
// dst) there compares the two paths (normcase of abspath), opens src with
// open(src, 'rb') and dst with open(dst, 'wb'), copies in 16 KiB reads and
// writes, and then gives dst the source's read-only attribute (copymode:
// os.chmod with the mode os.stat reports). The module does the same in one
// exclusive step: the copy is created with CREATE_NEW and written through
// that handle, the content read until the source reports its end.
//
// Errors are raised as the interpreter raises them there: the C run-time's
// errno for a Windows error (as its _dosmaperr maps it) and that errno's
// text, IOError for the opens, reads and writes of the file objects,
// OSError for os.open's taken name, WindowsError with the system's message
// for os.chmod.
// Nothing of this module's C run-time (errno, FILE, heap blocks) is handed
// to the interpreter, whose run-time may be another DLL (python.org's
// msvcr90.dll): the exceptions are built from plain values.
#include "exclusive_copy.hpp"

#if defined(_WIN32)

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace varnolt::cpython {

void raise_not_on_disk(PyObject* path) {
    Ref value = check(Py_BuildValue("(isO)", EINVAL, "not a file on disk (the name is a device's)", path));
    PyErr_SetObject(PyExc_OSError, value.get());
    raise_pending();
}

}  // namespace varnolt::cpython

#endif  // _WIN32

#if VARNOLT_EXCLUSIVE_COPY_WINDOWS

namespace varnolt::cpython {

bool Handle::close() noexcept {
    if (handle_ == nullptr) return true;
    return CloseHandle(std::exchange(handle_, nullptr)) != 0;
}

namespace {

// The errno the Microsoft C run-time gives a Windows error code (its
// _dosmaperr table).
int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_NO_MORE_FILES:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return ENOENT;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_ACCESS_DENIED:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
        case ERROR_FAIL_I24:
        case ERROR_DRIVE_LOCKED:
        case ERROR_SEEK_ON_DEVICE:
        case ERROR_NOT_LOCKED:
        case ERROR_LOCK_FAILED:
            return EACCES;
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_TARGET_HANDLE:
        case ERROR_DIRECT_ACCESS_HANDLE:
            return EBADF;
        case ERROR_ARENA_TRASHED:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_INVALID_BLOCK:
        case ERROR_NOT_ENOUGH_QUOTA:
            return ENOMEM;
        case ERROR_BAD_ENVIRONMENT:
            return E2BIG;
        case ERROR_BAD_FORMAT:
            return ENOEXEC;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_NO_PROC_SLOTS:
        case ERROR_MAX_THRDS_REACHED:
        case ERROR_NESTING_NOT_ALLOWED:
            return EAGAIN;
        case ERROR_BROKEN_PIPE:
            return EPIPE;
        case ERROR_DISK_FULL:
            return ENOSPC;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_CHILD_NOT_COMPLETE:
        case ERROR_WAIT_NO_CHILDREN:
            return ECHILD;
        default:
            break;
    }
    if (error >= ERROR_WRITE_PROTECT && error <= ERROR_SHARING_BUFFER_EXCEEDED) return EACCES;
    if (error >= ERROR_INVALID_STARTING_CODESEG && error <= ERROR_INFLOOP_IN_RELOC_CHAIN) return ENOEXEC;
    return EINVAL;
}

// type(errno, text[, filename]), as the interpreter's
// PyErr_SetFromErrnoWithFilename builds it.
[[noreturn]] void raise_errno(PyObject* type, int number, PyObject* filename = nullptr) {
    Ref value = filename != nullptr ? check(Py_BuildValue("(isO)", number, std::strerror(number), filename))
                                    : check(Py_BuildValue("(is)", number, std::strerror(number)));
    PyErr_SetObject(type, value.get());
    raise_pending();
}

// open(name, mode)'s IOError for the Windows error `error`: the file
// object's own text for EINVAL (a name Windows refuses), else the errno's.
[[noreturn]] void raise_open_error(DWORD error, const char* mode, PyObject* filename) {
    const int number = errno_of(error);
    if (number == EINVAL) {
        char message[100];
        PyOS_snprintf(message, sizeof message, "invalid mode ('%.50s') or filename", mode);
        PyErr_SetObject(PyExc_IOError, check(Py_BuildValue("(isO)", number, message, filename)).get());
        raise_pending();
    }
    raise_errno(PyExc_IOError, number, filename);
}

Ref attribute(PyObject* object, const char* name) { return check(PyObject_GetAttrString(object, name)); }

// shutil's _samefile where os.path has no samefile (ntpath of 2.7): the same
// path once made absolute and case-normalised, by shutil's os.path.
bool same_path(const CopyPaths& p, PyObject* shutil_dict) {
    PyObject* os = PyDict_GetItemString(shutil_dict, "os");
    if (os == nullptr) {
        PyErr_SetString(PyExc_NameError, "global name 'os' is not defined");
        raise_pending();
    }
    Ref path = attribute(os, "path");
    Ref abspath = attribute(path.get(), "abspath");
    Ref normcase = attribute(path.get(), "normcase");
    const auto normal = [&](PyObject* name) {
        Ref absolute = check(PyObject_CallFunctionObjArgs(abspath.get(), name, nullptr));
        return check(PyObject_CallFunctionObjArgs(normcase.get(), absolute.get(), nullptr));
    };
    Ref from = normal(p.from);
    Ref to = normal(p.to);
    return check_status(PyObject_RichCompareBool(from.get(), to.get(), Py_EQ)) != 0;
}

// The buffer of the copy loop, made once: a fresh one per copy would be
// allocated and cleared for every image.
constexpr DWORD kChunk = 256 * 1024;

char* chunk_buffer() {
    static const std::unique_ptr<char[]> buffer(new char[kChunk]);
    return buffer.get();
}

}  // namespace

Handle create_exclusive(const CopyPaths& p, bool last) {
    // As os.open(to, O_WRONLY | O_CREAT | O_EXCL) opens it, in one step. A
    // taken last name fails as os.open fails; any other failure as
    // shutil.copy's open(to, 'wb') would.
    HANDLE h = CreateFileA(p.to_bytes, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS) {
            if (!last) return Handle();
            raise_errno(PyExc_OSError, EEXIST, p.to);
        }
        raise_open_error(error, "wb", p.to);
    }
    // A device's name (NUL, CON, COM1, with any extension) opens the device
    // whatever the disposition: nothing would reach the disk.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        raise_not_on_disk(p.to);
    }
    return Handle(h);
}

namespace {

// shutil's checks, then open(from, 'rb') of the C run-time.
Handle open_source(const CopyPaths& p, PyObject* shutil_dict) {
    if (same_path(p, shutil_dict)) {
        PyObject* type = PyDict_GetItemString(shutil_dict, "Error");
        if (type == nullptr) {
            PyErr_SetString(PyExc_AttributeError, "'module' object has no attribute 'Error'");
            raise_pending();
        }
        PyErr_SetObject(type, check(PyString_FromFormat("`%s` and `%s` are the same file", p.from_bytes,
                                                        p.to_bytes)).get());
        raise_pending();
    }
    HANDLE opened = CreateFileA(p.from_bytes, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) raise_open_error(GetLastError(), "rb", p.from);
    return Handle(opened);
}

}  // namespace

Source::Source(const CopyPaths& p, PyObject* shutil_dict) : handle_(open_source(p, shutil_dict)) {
    BY_HANDLE_FILE_INFORMATION info;
    read_only_ = GetFileInformationByHandle(handle_.get(), &info) != 0 &&
                 (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void copy_into(Handle& copy, const Source& source, const CopyPaths& p) {
    // The content to the end the source reports, not to a size seen before.
    char* buffer = chunk_buffer();
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source.handle(), buffer, kChunk, &got, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
            raise_errno(PyExc_IOError, errno_of(error));
        }
        if (got == 0) break;
        for (DWORD done = 0; done < got;) {
            DWORD put = 0;
            if (!WriteFile(copy.get(), buffer + done, got - done, &put, nullptr)) {
                raise_errno(PyExc_IOError, errno_of(GetLastError()));
            }
            done += put;
        }
        if (PyErr_CheckSignals() < 0) raise_pending();
    }
    if (!copy.close()) raise_errno(PyExc_IOError, errno_of(GetLastError()));

    // copymode, once the copy is closed: os.chmod gives the copy the
    // source's read-only attribute (the only mode bit there is).
    if (source.read_only()) {
        const DWORD attributes = GetFileAttributesA(p.to_bytes);
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            !SetFileAttributesA(p.to_bytes, attributes | FILE_ATTRIBUTE_READONLY)) {
            PyErr_SetExcFromWindowsErrWithFilenameObject(PyExc_WindowsError, static_cast<int>(GetLastError()),
                                                         p.to);
            raise_pending();
        }
    }
}

}  // namespace varnolt::cpython

#endif  // VARNOLT_EXCLUSIVE_COPY_WINDOWS
