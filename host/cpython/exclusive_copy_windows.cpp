// The module's own copy on Windows, shutil.copy(src, dst) into a free name
// as the interpreter's shutil does it there:
//
// CPython 2.7 compares the two paths (normcase of abspath), opens src with
// open(src, 'rb') and dst with open(dst, 'wb'), copies in 16 KiB reads and
// writes, and then gives dst the source's read-only attribute (copymode:
// os.chmod with the mode os.stat reports).
//
// CPython 3.7 finds the two not the same file (os.path.samefile, which
// cannot stat a dst that does not exist), opens src and dst as file objects,
// copies in copyfileobj's 16 KiB reads and writes, and then gives dst the
// source's read-only attribute as 2.7 does.
//
// CPython 3.8 to 3.11 raise the audit event shutil.copyfile, find the two not the
// same file (os.path.samefile, which cannot stat a dst that does not
// exist), open src and dst as file objects (audit events "open"), read
// into a buffer of the source's size (at most 1 MiB) until the source
// reports its end, writing each part, with the interpreter's lock released
// around each read and write, and then raise shutil.copymode and os.chmod
// and set or clear the read-only attribute with GetFileAttributesW and
// SetFileAttributesW.
//
// The module does the same in one exclusive step: the copy is created with
// CREATE_NEW and written through that handle, the content read until the
// source reports its end, the lock released around each chunk's read and
// write. A failed copy is removed through the interpreter's os.remove.
//
// Errors are raised as the interpreter raises them there: the C run-time's
// errno for a Windows error (as its _dosmaperr maps it) and that errno's
// text for the opens, reads and writes of the file objects (IOError on
// 2.7, OSError, and so FileNotFoundError, PermissionError..., on 3), OSError
// EEXIST for os.open's taken name, the system's message and code for
// os.chmod (WindowsError, OSError with winerror on 3).
// Nothing of this module's C run-time (errno, FILE, heap blocks) is handed
// to the interpreter, whose run-time may be another DLL (python.org's
// msvcr90.dll, the UCRT): the exceptions are built from plain values.
#include "exclusive_copy.hpp"

#if defined(_WIN32)

#include <windows.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "as_written.hpp"
#include "host/windows/copy_chunk.hpp"
#include "host/windows/handle.hpp"
#include "object_checks.hpp"

namespace varnolt::cpython {

void raise_not_on_disk(PyObject* path) {
    Ref value = check(Py_BuildValue("(isO)", EINVAL, "not a file on disk (the name is a device's)", path));
    PyErr_SetObject(PyExc_OSError, value.get());
    raise_pending();
}

}  // namespace varnolt::cpython

#endif  // _WIN32

#if VARNOLT_EXCLUSIVE_COPY_WINDOWS

// shutil raises audit events from CPython 3.8 on.
#if PY_VERSION_HEX >= 0x03080000
#define VARNOLT_AUDIT 1
#else
#define VARNOLT_AUDIT 0
#endif

namespace varnolt::cpython {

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
        case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_ACCESS_DENIED:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
        case ERROR_FAIL_I24:
        case ERROR_DRIVE_LOCKED:
        case ERROR_SEEK_ON_DEVICE:
        case ERROR_NOT_LOCKED:
        case ERROR_LOCK_FAILED: return EACCES;
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_TARGET_HANDLE:
        case ERROR_DIRECT_ACCESS_HANDLE: return EBADF;
        case ERROR_ARENA_TRASHED:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_INVALID_BLOCK:
        case ERROR_NOT_ENOUGH_QUOTA: return ENOMEM;
        case ERROR_BAD_ENVIRONMENT: return E2BIG;
        case ERROR_BAD_FORMAT: return ENOEXEC;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_NO_PROC_SLOTS:
        case ERROR_MAX_THRDS_REACHED:
        case ERROR_NESTING_NOT_ALLOWED: return EAGAIN;
        case ERROR_BROKEN_PIPE: return EPIPE;
        case ERROR_DISK_FULL: return ENOSPC;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_CHILD_NOT_COMPLETE:
        case ERROR_WAIT_NO_CHILDREN: return ECHILD;
        default: break;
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

// open(name, mode)'s IOError for the Windows error `error`: on CPython 2.7
// the file object's own text for EINVAL (a name Windows refuses), else the
// errno's.
[[noreturn]] void raise_open_error(DWORD error, [[maybe_unused]] const char* mode, PyObject* filename) {
    const int number = errno_of(error);
    if (!IS_PY3 && number == EINVAL) {
        char message[100];
        PyOS_snprintf(message, sizeof message, "invalid mode ('%.50s') or filename", mode);
        PyErr_SetObject(PyExc_IOError, check(Py_BuildValue("(isO)", number, message, filename)).get());
        raise_pending();
    }
    raise_errno(PyExc_IOError, number, filename);
}

#if !IS_PY3
Ref attribute(PyObject* object, const char* name) { return check(PyObject_GetAttrString(object, name)); }

// shutil's _samefile where os.path has no samefile (ntpath of 2.7): the same
// path once made absolute and case-normalised, by shutil's os.path.
bool same_path(const CopyPaths& p, PyObject* shutil_dict) {
    const Ref os = entry(shutil_dict, "os");
    if (!os) {
        PyErr_SetString(PyExc_NameError, "global name 'os' is not defined");
        raise_pending();
    }
    Ref path = attribute(os.get(), "path");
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
#endif

// The buffer of the copy loop, made once: a fresh one per copy would be
// allocated and cleared for every image. As large as shutil's largest
// read on Windows (COPY_BUFSIZE).
constexpr DWORD kChunk = 1024 * 1024;

char* chunk_buffer() {
    static const std::unique_ptr<char[]> buffer(new char[kChunk]);
    return buffer.get();
}

#if IS_PY3
// The flags os.open and the file objects pass on (they add O_NOINHERIT,
// and the file objects O_BINARY), as their audit events carry them.
[[maybe_unused]] constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOINHERIT;
[[maybe_unused]] constexpr int kReadFlags = O_RDONLY | O_BINARY | O_NOINHERIT;
[[maybe_unused]] constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_BINARY | O_NOINHERIT;

// A path's UTF-16 text, as the interpreter hands it to the system.
std::wstring wide(PyObject* path) {
    const Py_ssize_t n = PyUnicode_AsWideChar(path, nullptr, 0);
    if (n < 0) raise_pending();
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    if (PyUnicode_AsWideChar(path, text.data(), n) < 0) raise_pending();
    text.resize(std::wcslen(text.c_str()));  // n may count a terminating NUL
    return text;
}
#endif

// The paths as the system takes them: CPython 2.7's ANSI bytes, CPython 3's
// UTF-16.
struct SystemPaths {
#if IS_PY3
    explicit SystemPaths(const CopyPaths& p) : from(wide(p.from)), to(wide(p.to)) {}
    HANDLE open(bool source) const {
        return source ? CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                      : CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    DWORD attributes() const { return GetFileAttributesW(to.c_str()); }
    BOOL set_attributes(DWORD a) const { return SetFileAttributesW(to.c_str(), a); }
    std::wstring from, to;
#else
    explicit SystemPaths(const CopyPaths& p) : from(p.from_bytes), to(p.to_bytes) {}
    HANDLE open(bool source) const {
        return source ? CreateFileA(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)
                      : CreateFileA(to, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    DWORD attributes() const { return GetFileAttributesA(to); }
    BOOL set_attributes(DWORD a) const { return SetFileAttributesA(to, a); }
    const char* from;
    const char* to;
#endif
};

#if !IS_PY3
// raise Error("`%s` and `%s` are the same file" % (src, dst)), as shutil does.
[[noreturn]] void raise_same_file(const CopyPaths& p, PyObject* shutil_dict) {
    raise_global(shutil_dict, "Error",
                 check(PyString_FromFormat("`%s` and `%s` are the same file", p.from_bytes, p.to_bytes)).get());
}
#endif

// open(from, 'rb'), after what shutil does before it, into `source`; true
// when the source has the read-only attribute. Nothing is created.
bool open_source(const CopyPaths& p, const SystemPaths& s, PyObject* shutil_dict, windows::Handle& source) {
#if IS_PY3
    // The exclusive create's event (os.open's) and shutil.copy's up to its
    // open of the source, in their order. The source is opened before the
    // copy exists, so they are never the same file, as samefile finds.
    (void)shutil_dict;
#if VARNOLT_AUDIT
    check_status(PySys_Audit("open", "OOi", p.to, Py_None, kCreateFlags));
    check_status(PySys_Audit("shutil.copyfile", "OO", p.from, p.to));
    check_status(PySys_Audit("open", "Osi", p.from, "r", kReadFlags));
#endif
#else
    if (same_path(p, shutil_dict)) raise_same_file(p, shutil_dict);
#endif
    source.reset(s.open(true));
    if (!source.valid()) raise_open_error(GetLastError(), "rb", p.from);
    // Only the attributes, not the volume's details that
    // GetFileInformationByHandle asks for too.
    FILE_BASIC_INFO basic;
    return GetFileInformationByHandleEx(source.get(), FileBasicInfo, &basic, sizeof basic) != 0 &&
           (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The content to the end the source reports, not to a size seen before;
// the interpreter's lock released around each chunk's read and write, as
// the file objects release it, and Ctrl-C's handler run between chunks.
void copy_content(HANDLE in, HANDLE out) {
    char* buffer = chunk_buffer();
    for (;;) {
        DWORD error = 0;
        DWORD got = 0;
        Py_BEGIN_ALLOW_THREADS got = windows::copy_chunk(in, out, buffer, kChunk, error);
        Py_END_ALLOW_THREADS if (error != 0) raise_errno(PyExc_IOError, errno_of(error));
        if (got == 0) return;
        if (PyErr_CheckSignals() < 0) raise_pending();
    }
}

}  // namespace

bool copy_exclusive(const CopyPaths& p, PyObject* shutil_dict, bool last, const std::function<void()>& remove_ours) {
    const SystemPaths s(p);
    windows::Handle source;
    const bool read_only = open_source(p, s, shutil_dict, source);

    // As os.open(to, O_WRONLY | O_CREAT | O_EXCL) opens it, in one step. A
    // taken last name fails as os.open fails; any other failure as
    // shutil.copy's open(to, 'wb') would.
    windows::Handle copy(s.open(false));
    if (!copy.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS) {
            if (!last) return false;
            raise_errno(PyExc_OSError, EEXIST, p.to);
        }
        raise_open_error(error, "wb", p.to);
    }
    // A device's name (NUL, CON, COM1, with any extension) opens the device
    // whatever the disposition: nothing would reach the disk.
    if (GetFileType(copy.get()) != FILE_TYPE_DISK) {
        copy.close();
        raise_not_on_disk(p.to);
    }

    try {
#if VARNOLT_AUDIT
        check_status(PySys_Audit("open", "Osi", p.to, "w", kWriteFlags));
#endif
        copy_content(source.get(), copy.get());
        if (!copy.close()) raise_errno(PyExc_IOError, errno_of(GetLastError()));

            // copymode, once the copy is closed: os.chmod gives the copy the
            // source's read-only attribute (the only mode bit there is; os.stat
            // reports 0444 or 0666). A copy made with CREATE_NEW is writable
            // already.
#if VARNOLT_AUDIT
        check_status(PySys_Audit("shutil.copymode", "OO", p.from, p.to));
        check_status(PySys_Audit("os.chmod", "Oii", p.to, read_only ? 0444 : 0666, -1));
#endif
        if (read_only) {
            const DWORD attributes = s.attributes();
            if (attributes == INVALID_FILE_ATTRIBUTES || !s.set_attributes(attributes | FILE_ATTRIBUTE_READONLY)) {
                PyErr_SetExcFromWindowsErrWithFilenameObject(PyExc_WindowsError, static_cast<int>(GetLastError()),
                                                             p.to);
                raise_pending();
            }
        }
    } catch (const PythonError&) {
        copy.close();
        remove_ours();
        throw;
    }
    return true;
}

}  // namespace varnolt::cpython

#endif  // VARNOLT_EXCLUSIVE_COPY_WINDOWS
