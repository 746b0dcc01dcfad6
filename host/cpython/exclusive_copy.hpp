// The copy of one image into a path where nothing exists yet, done by the
// module itself while the interpreter's shutil.copy, and everything it
// reaches, are the interpreter's own (see python_host.cpp for when that is).
//
// It does what shutil.copy(from, to) does on this interpreter for a `to`
// that does not exist, with the copy created in one exclusive step: the
// source is opened and examined first (so that a missing source or a folder
// fails as shutil.copy fails, before anything is created; a source under
// another's lease is waited for, as shutil's open waits), then the copy is
// created with O_CREAT | O_EXCL (testing that `to` is free and creating it
// are one step), the content copied in the kernel to the source's end, and
// the source's permission bits given to the copy. A failure raises what
// shutil.copy raises for it on this interpreter: the same exception class,
// errno, message and file names, shutil.SpecialFileError for a named pipe,
// and on CPython 3.8 and later the audit events shutil raises, in its order.
// Signals are checked after every chunk, so Ctrl-C stops a long copy. The
// interpreter's lock is never released.
//
// The steps, in this order: Source, create_exclusive, copy_into.
//
// On Windows (exclusive_copy_windows.cpp) the same steps in one call,
// copy_exclusive: the source opened as open(from, 'rb') opens it (with
// CPython 2.7 after shutil's comparison of the paths), the copy created
// with CREATE_NEW, and the read-only attribute is the mode given to it.
#pragma once

#include "python.hpp"

#include "ref.hpp"

// POSIX systems (exclusive_copy.cpp), and Windows (exclusive_copy_windows.cpp):
// CPython 2.7, whose file calls take the byte strings of the ANSI code page
// as they are, and CPython 3.11, whose take Unicode paths (shutil on
// Windows is audited for 3.11 only: on other CPython 3 versions the module
// calls shutil.copy).
#if defined(_WIN32)
#define VARNOLT_EXCLUSIVE_COPY 0
#else
#define VARNOLT_EXCLUSIVE_COPY 1
#endif
#if defined(_WIN32) && (!IS_PY3 || (PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000))
#define VARNOLT_EXCLUSIVE_COPY_WINDOWS 1
#else
#define VARNOLT_EXCLUSIVE_COPY_WINDOWS 0
#endif

#if VARNOLT_EXCLUSIVE_COPY
#include <sys/stat.h>

#include "host/native/fd.hpp"

namespace varnolt::cpython {

using native::Fd;

// Paths as shutil.copy receives them, with their file-system bytes.
struct CopyPaths {
    PyObject* from;  // the interpreter's str (CPython 2.7: byte string)
    PyObject* to;
    const char* from_bytes;
    const char* to_bytes;
};

// The source, opened for reading as shutil.copy opens it, and what fstat
// told of it then. Constructing it raises the audit events that come before
// the source is opened (os.open's for the exclusive create, shutil.copyfile,
// open of the source), opens the source, and raises shutil.copy's error for
// a failure: OSError/IOError naming the source, shutil.SpecialFileError for
// a named pipe. `shutil_dict` supplies shutil's exception types. Nothing is
// created.
class Source {
public:
    Source(const CopyPaths& paths, PyObject* shutil_dict);

    int fd() const noexcept { return fd_.get(); }
    const struct stat& status() const noexcept { return status_; }

private:
    Fd fd_;
    struct stat status_ {};
};

// Creates `to` exclusively for writing (mode 0666 less the umask). Returns
// the descriptor; an empty one when the path is taken and `last` is not set.
// Raises os.open's error naming `to` when the last name is taken, and
// shutil's open(to, "wb") error for any other failure.
Fd create_exclusive(const CopyPaths& paths, bool last);

// Copies `source` to its end into the created file `copy` as shutil.copy
// does, gives the copy the source's permission bits, and closes it. Raises
// shutil.copy's error for a failure (the caller removes the file then).
void copy_into(Fd& copy, const Source& source, const CopyPaths& paths, PyObject* shutil_dict);

// True when `path` still names the empty regular file `reserved` (same
// device and inode), as it was created; false with errno set when it is
// gone, and with errno EEXIST when something else is there.
bool still_reserved(const char* path, const struct stat& reserved) noexcept;

}  // namespace varnolt::cpython
#endif

#if VARNOLT_EXCLUSIVE_COPY_WINDOWS
#include <functional>

namespace varnolt::cpython {

// Paths as shutil.copy receives them: the interpreter's str, and for
// CPython 2.7 their bytes in the ANSI code page (CPython 3 takes the
// Unicode text of `from` and `to`).
struct CopyPaths {
    PyObject* from;
    PyObject* to;
    const char* from_bytes;
    const char* to_bytes;
};

// shutil.copy(from, to) into the free name `to`, done by the module in one
// exclusive step: the source opened first as open(from, 'rb') opens it
// (its error raised with nothing created), then `to` created with
// CREATE_NEW as os.open(to, O_WRONLY | O_CREAT | O_EXCL) creates it, the
// content copied to the end the source reports, the copy closed, and then
// the source's read-only attribute given to it as shutil.copymode does.
// Returns false, with nothing done, when `to` is taken and `last` is not
// set. A failure raises what shutil.copy raises for it on this interpreter
// (with the audit events shutil raises on CPython 3), after `remove_ours()`
// has removed a copy that was created.
// `shutil_dict` supplies shutil's os and exception types.
bool copy_exclusive(const CopyPaths& paths, PyObject* shutil_dict, bool last,
                    const std::function<void()>& remove_ours);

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
