#include "exclusive_copy.hpp"

#if VARNOLT_EXCLUSIVE_COPY && !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#if defined(__linux__)
#include <sys/sendfile.h>
#endif

// shutil raises audit events from CPython 3.8 on, and copies with sendfile
// on Linux; before, it copies with read and write through file objects.
#if PY_VERSION_HEX >= 0x03080000
#define VARNOLT_AUDIT 1
#else
#define VARNOLT_AUDIT 0
#endif

namespace varnolt::cpython {

Descriptor::~Descriptor() { close(); }

int Descriptor::close() noexcept {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1));
}

namespace {

// The interpreter's OSError (or IOError) for `err`, with the file names
// given, as the interpreter's own calls make it.
[[noreturn]] void raise_errno(PyObject* type, int err, PyObject* filename = nullptr,
                              [[maybe_unused]] PyObject* filename2 = nullptr) {
    errno = err;
#if IS_PY3
    if (filename2 != nullptr) {
        PyErr_SetFromErrnoWithFilenameObjects(type, filename, filename2);
        raise_pending();
    }
#endif
    if (filename != nullptr) {
        PyErr_SetFromErrnoWithFilenameObject(type, filename);
    } else {
        PyErr_SetFromErrno(type);
    }
    raise_pending();
}

// A system call retried while a signal interrupts it, unless a signal
// handler raised (KeyboardInterrupt), as the interpreter's own calls do.
template <class F>
auto retrying(F call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
        if (PyErr_CheckSignals() < 0) raise_pending();
    }
}

[[noreturn]] void raise_shutil_error(PyObject* shutil_dict, const char* type_name, Ref message) {
    PyObject* type = PyDict_GetItemString(shutil_dict, type_name);
    if (type == nullptr) {
        PyErr_Format(PyExc_AttributeError, "module 'shutil' has no attribute '%s'", type_name);
        raise_pending();
    }
    PyErr_SetObject(type, message.get());
    raise_pending();
}

[[noreturn]] void raise_same_file(const CopyPaths& p, PyObject* shutil_dict) {
#if IS_PY3
    raise_shutil_error(shutil_dict, "SameFileError",
                       check(PyUnicode_FromFormat("%R and %R are the same file", p.from, p.to)));
#else
    raise_shutil_error(shutil_dict, "Error",
                       check(PyString_FromFormat("`%s` and `%s` are the same file", PyString_AS_STRING(p.from),
                                                 PyString_AS_STRING(p.to))));
#endif
}

[[noreturn]] void raise_named_pipe(const CopyPaths& p, PyObject* shutil_dict) {
#if IS_PY3
    raise_shutil_error(shutil_dict, "SpecialFileError", check(PyUnicode_FromFormat("`%U` is a named pipe", p.from)));
#else
    raise_shutil_error(shutil_dict, "SpecialFileError",
                       check(PyString_FromFormat("`%s` is a named pipe", PyString_AS_STRING(p.from))));
#endif
}

// The content from `offset` on by read and write, as shutil's copyfileobj
// does; its errors are those of the file objects' read and write (no file
// names).
void copy_by_reading(int in, int out, off_t offset) {
    if (offset > 0 && ::lseek(in, offset, SEEK_SET) < 0) raise_errno(PyExc_IOError, errno);
    constexpr std::size_t kChunk = 64 * 1024;
    const auto buffer = std::make_unique<char[]>(kChunk);
    for (;;) {
        const ssize_t got = retrying([&] { return ::read(in, buffer.get(), kChunk); });
        if (got < 0) raise_errno(PyExc_IOError, errno);
        if (got == 0) return;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = retrying([&] { return ::write(out, buffer.get() + done, static_cast<std::size_t>(got - done)); });
            if (put < 0) raise_errno(PyExc_IOError, errno);
            done += put;
        }
    }
}

// The content of `in` into `out`, in the kernel where it can be.
void copy_content(int in, int out, const struct stat& source, const CopyPaths& p) {
    off_t offset = 0;
#if defined(__linux__)
    // As shutil: sendfile until it reports the end, asking for the whole
    // file (at least 8 MiB) each time.
    const auto block = static_cast<std::size_t>(std::max<off_t>(source.st_size, off_t{1} << 23));
    for (;;) {
        off_t at = offset;
        const ssize_t sent = ::sendfile(out, in, &at, block);
        if (sent > 0) {
            offset += sent;
            continue;
        }
        if (sent == 0) return;
        const int err = errno;
        if (err == EINTR) {
            if (PyErr_CheckSignals() < 0) raise_pending();
            continue;
        }
#if VARNOLT_AUDIT
        // shutil gives up on sendfile when it cannot copy files at all, or
        // when its first call fails before anything was written; every other
        // failure is raised with both names.
        if (err == ENOSPC) raise_errno(PyExc_OSError, err, p.from, p.to);
        if (err != ENOTSOCK && !(offset == 0 && ::lseek(out, 0, SEEK_CUR) == 0)) {
            raise_errno(PyExc_OSError, err, p.from, p.to);
        }
#else
        // shutil copies by read and write here: go on that way from where
        // sendfile stopped, so that a failure is theirs.
        (void)p;
#endif
        break;
    }
#else
    (void)source;
    (void)p;
#endif
    copy_by_reading(in, out, offset);
}

}  // namespace

Descriptor create_exclusive(const CopyPaths& p, bool last) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL;
#if VARNOLT_AUDIT
    // The event os.open raises.
    check_status(PySys_Audit("open", "OOi", p.to, Py_None, kFlags));
#endif
    const int fd = retrying([&] { return ::open(p.to_bytes, kFlags | O_CLOEXEC, 0666); });
    if (fd < 0) {
        if (errno == EEXIST && !last) return Descriptor();
        raise_errno(PyExc_OSError, errno, p.to);
    }
    return Descriptor(fd);
}

void copy_into(Descriptor& copy, const CopyPaths& p, PyObject* shutil_dict) {
#if VARNOLT_AUDIT
    check_status(PySys_Audit("shutil.copyfile", "OO", p.from, p.to));
#endif
    // shutil's checks before it opens the source: the source is not the
    // copy itself (a link to the new name), and not a named pipe (opening
    // one would wait for a writer).
    struct stat seen;
    if (::stat(p.from_bytes, &seen) == 0) {
        struct stat ours;
        if (::fstat(copy.get(), &ours) == 0 && ours.st_dev == seen.st_dev && ours.st_ino == seen.st_ino) {
            raise_same_file(p, shutil_dict);
        }
        if (S_ISFIFO(seen.st_mode)) raise_named_pipe(p, shutil_dict);
    }

    // open(from, "rb"). O_NONBLOCK: a named pipe put in its place since the
    // check cannot make the open wait either.
    constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;
#if VARNOLT_AUDIT
    check_status(PySys_Audit("open", "Osi", p.from, "r", kReadFlags));
#endif
    Descriptor source(retrying([&] { return ::open(p.from_bytes, kReadFlags | O_NONBLOCK); }));
    if (!source) raise_errno(PyExc_IOError, errno, p.from);
    struct stat st;
    if (::fstat(source.get(), &st) != 0) raise_errno(PyExc_IOError, errno);
    // The interpreter's open refuses a folder after opening it.
    if (S_ISDIR(st.st_mode)) raise_errno(PyExc_IOError, EISDIR, p.from);
    if (S_ISFIFO(st.st_mode)) raise_named_pipe(p, shutil_dict);
    if (!S_ISREG(st.st_mode)) {
        // A device is read as shutil reads it, waiting for data.
        const int flags = ::fcntl(source.get(), F_GETFL);
        if (flags >= 0) ::fcntl(source.get(), F_SETFL, flags & ~O_NONBLOCK);
    }

    copy_content(source.get(), copy.get(), st, p);

    // copymode: the source's permission bits (those of the file just read).
    const auto mode = static_cast<mode_t>(st.st_mode & 07777);
#if VARNOLT_AUDIT
    check_status(PySys_Audit("shutil.copymode", "OO", p.from, p.to));
    check_status(PySys_Audit("os.chmod", "Oii", p.to, static_cast<int>(mode), -1));
#endif
    if (::fchmod(copy.get(), mode) != 0) raise_errno(PyExc_OSError, errno, p.to);
    if (copy.close() != 0) raise_errno(PyExc_IOError, errno);
}

}  // namespace varnolt::cpython

#endif  // VARNOLT_EXCLUSIVE_COPY
