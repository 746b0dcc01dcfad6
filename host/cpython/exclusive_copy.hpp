// The copy of one image into a path where nothing exists yet, done by the
// module itself while the interpreter's shutil.copy, and everything it
// reaches, are the interpreter's own (see python_host.cpp for when that is).
//
// It does what shutil.copy(from, to) does on this interpreter for a `to`
// that does not exist, with the copy never seen under its name before it
// is complete. On POSIX (exclusive_copy.cpp): the source is looked at with
// stat first, as shutil does, so that a named pipe is refused without
// being opened; then opened and examined (a missing source or a folder
// fails as shutil.copy fails, before anything is created; a source under
// another's lease is waited for, as shutil's open waits); then the copy is
// written unnamed in its folder (O_TMPFILE), its content copied in the
// kernel to the source's end as the command copies it (copy_file_range,
// then sendfile, then read and write), the source's permission bits given
// to it, and only then is it linked under its name, which never replaces a
// file. Where the file system has no unnamed files (FAT, NFS, FUSE), the
// copy is created under its name with O_CREAT | O_EXCL instead. A failure
// raises what shutil.copy raises for it on this interpreter: the same
// exception class, errno, message and file names, shutil.SpecialFileError
// for a named pipe, and on CPython 3.8 and later the audit events shutil
// raises, in its order. The interpreter's other threads run during every
// call that can block, and its signal handlers between the chunks of the
// copy and the tries of a lease wait, so Ctrl-C stops a long copy.
//
// On Windows (exclusive_copy_windows.cpp, CPython 2.7 and 3.7 to 3.11) the same
// steps in one call, copy_exclusive: the source opened as open(from, 'rb')
// opens it (on 2.7 after shutil's comparison of the paths), the copy
// created with CREATE_NEW, and the read-only attribute is the mode given
// to the copy.
#pragma once

#include "python.hpp"

#include "ref.hpp"

// POSIX systems (exclusive_copy.cpp), and Windows (exclusive_copy_windows.cpp):
// CPython 2.7, whose file calls take the byte strings of the ANSI code page
// as they are, and CPython 3.7 to 3.11, whose take Unicode paths (shutil on
// Windows is audited for those: on other CPython 3 versions the module
// calls shutil.copy).
#if defined(_WIN32)
#define VARNOLT_EXCLUSIVE_COPY 0
#else
#define VARNOLT_EXCLUSIVE_COPY 1
#endif
#if defined(_WIN32) && (!IS_PY3 || (PY_VERSION_HEX >= 0x03070000 && PY_VERSION_HEX < 0x030C0000))
#define VARNOLT_EXCLUSIVE_COPY_WINDOWS 1
#else
#define VARNOLT_EXCLUSIVE_COPY_WINDOWS 0
#endif

#if VARNOLT_EXCLUSIVE_COPY
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/native/copy_range.hpp"

namespace varnolt::cpython {

// Paths as shutil.copy receives them, with their file-system bytes.
struct CopyPaths {
    PyObject* from;  // the interpreter's str (CPython 2.7: byte string)
    PyObject* to;
    const char* from_bytes;
    const char* to_bytes;
};

// What the copies of a run learn about its file systems, as the command
// learns it: the source devices that copy_file_range refused to copy from
// (their copies start with sendfile), and the folders where no unnamed
// file can be made.
struct CopyMemory {
    std::vector<dev_t> no_copy_range;
    std::vector<std::string> no_tmpfile;
    native::Unnamed unnamed;
};

// Copies `from` to the free name `to` as described above. Returns false,
// having made nothing, when `to` is taken and `last` is not set; raises
// os.open's error naming `to` when the last name is taken. `shutil_dict`
// supplies shutil's exception types and flags. A failure raises
// shutil.copy's error; `named` is then true when the copy was already
// under its name (the caller removes it).
bool copy_exclusive(const CopyPaths& paths, bool last, PyObject* shutil_dict, CopyMemory& memory, bool& named);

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
bool copy_exclusive(const CopyPaths& paths, PyObject* shutil_dict, bool last, const std::function<void()>& remove_ours);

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
