// The copy of one image into a path where nothing exists yet, done by the
// module itself while the interpreter's shutil.copy is the shutil module's
// own (see python_host.cpp for when that is).
//
// It does what shutil.copy(from, to) does on this interpreter, in one
// exclusive step: the copy is created with O_CREAT | O_EXCL (so testing that
// `to` is free and creating it are one step), the source is checked as
// shutil checks it (the same file, a named pipe), opened, its content copied
// in the kernel, and its permission bits given to the copy. A failure raises
// what shutil.copy raises for it on this interpreter: the same exception
// class, errno, message and file names, shutil.SpecialFileError for a named
// pipe, shutil's same-file error, and on CPython 3.8 and later the audit
// events shutil raises. The interpreter's lock is never released. On
// Windows (CPython 2.7) the copy is created with CREATE_NEW, the paths are
// compared as shutil compares them there, and the read-only attribute is
// the mode given to the copy (exclusive_copy_windows.cpp).
#pragma once

#include "python.hpp"

#include "ref.hpp"

// POSIX systems (exclusive_copy.cpp), and CPython 2 on Windows, whose file
// calls take the byte strings of the ANSI code page as they are
// (exclusive_copy_windows.cpp); elsewhere the module always calls
// shutil.copy.
#if !defined(_WIN32) || !IS_PY3
#define VARNOLT_EXCLUSIVE_COPY 1
#else
#define VARNOLT_EXCLUSIVE_COPY 0
#endif

#if VARNOLT_EXCLUSIVE_COPY
namespace varnolt::cpython {

#if defined(_WIN32)
// An open handle of the Windows API (a HANDLE), closed at the end of its
// owner's life.
class Descriptor {
public:
    Descriptor() noexcept = default;
    explicit Descriptor(void* handle) noexcept : handle_(handle) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    void* get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    // Closes now; false when CloseHandle fails (GetLastError tells why).
    bool close() noexcept;

private:
    void* handle_ = nullptr;
};
#else
// An open descriptor, closed at the end of its owner's life.
class Descriptor {
public:
    Descriptor() noexcept = default;
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Closes now; returns close's result (errno set on -1).
    int close() noexcept;

private:
    int fd_ = -1;
};
#endif

// Paths as shutil.copy receives them, with their file-system bytes.
struct CopyPaths {
    PyObject* from;  // the interpreter's str (CPython 2.7: byte string)
    PyObject* to;
    const char* from_bytes;
    const char* to_bytes;
};

// Creates `to` exclusively for writing (mode 0666 less the umask; on
// Windows with CREATE_NEW, and a device's name refused), with the audit
// event os.open raises. Returns the descriptor; an empty one when the
// path is taken and `last` is not set; otherwise raises os.open's error.
Descriptor create_exclusive(const CopyPaths& paths, bool last);

// Copies `from` into the created file `copy` as shutil.copy(from, to) does,
// and closes it. Raises shutil.copy's error for a failure (the caller
// removes the file then). `shutil_dict` supplies shutil's exception types.
void copy_into(Descriptor& copy, const CopyPaths& paths, PyObject* shutil_dict);

}  // namespace varnolt::cpython
#endif

#if defined(_WIN32)
namespace varnolt::cpython {

// What a file created at `path` (a copy, the mapping log) raises when that
// is no file on disk but a device, as for a name such as NUL.jpg: OSError
// EINVAL naming the path.
[[noreturn]] void raise_not_on_disk(PyObject* path);

}  // namespace varnolt::cpython
#endif
