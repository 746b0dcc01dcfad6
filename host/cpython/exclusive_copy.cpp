#include "exclusive_copy.hpp"

#if VARNOLT_EXCLUSIVE_COPY

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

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

namespace {

// The flags of the exclusive create as os.open passes them on (it adds
// O_CLOEXEC), of open(from, "rb") and of open(to, "wb").
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;
[[maybe_unused]] constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;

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

// A pending signal's handler runs now; one that raised (KeyboardInterrupt
// for Ctrl-C) ends the copy, as a signal ends shutil's copy loop.
void check_signals() {
    if (PyErr_CheckSignals() < 0) raise_pending();
}

// A system call retried while a signal interrupts it, unless a signal
// handler raised, as the interpreter's own calls do.
template <class F>
auto retrying(F call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
        check_signals();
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
        check_signals();
    }
}

// The content of `in` into `out`, in the kernel where it can be, until the
// source reports its end (its size is only the first request's length).
void copy_content(int in, int out, const struct stat& source, const CopyPaths& p,
                  [[maybe_unused]] PyObject* shutil_dict) {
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
            check_signals();
            continue;
        }
        if (sent == 0) return;
        const int err = errno;
        if (err == EINTR) {
            check_signals();
            continue;
        }
#if VARNOLT_AUDIT
        // shutil gives up on sendfile when it cannot copy files at all (and
        // then never uses it again), or when its first call fails before
        // anything was written: the copy was created empty and is written
        // only here, so its position is `offset`. Every other failure is
        // raised with both names.
        if (err == ENOTSOCK) {
            check_status(PyDict_SetItemString(shutil_dict, "_USE_CP_SENDFILE", Py_False));
        } else if (err == ENOSPC || offset != 0) {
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

namespace {

// A regular file under another's lease (a file server's oplock or
// delegation) refuses a non-blocking open while the lease is broken: it is
// opened again, waiting as shutil's open waits, through a descriptor that
// holds the very file, so that a named pipe put in its place meanwhile
// cannot make the open wait. -1 with errno set on failure.
int open_leased(const char* path) {
    Fd named(retrying([&] { return ::open(path, O_PATH | O_CLOEXEC); }));
    if (named.get() < 0) return -1;
    struct stat st;
    if (::fstat(named.get(), &st) != 0) return -1;
    // Not a regular file now: what it is is refused once open.
    if (!S_ISREG(st.st_mode)) return retrying([&] { return ::open(path, kReadFlags | O_NONBLOCK); });
    const std::string self = "/proc/self/fd/" + std::to_string(named.get());
    const int fd = retrying([&] { return ::open(self.c_str(), kReadFlags); });
    if (fd >= 0 || errno != ENOENT) return fd;
    // No /proc: the name itself, a regular file a moment ago.
    return retrying([&] { return ::open(path, kReadFlags); });
}

int open_source(const CopyPaths& p) {
#if VARNOLT_AUDIT
    // The events of the exclusive create (os.open's) and of shutil.copy up
    // to its open of the source, in their order.
    check_status(PySys_Audit("open", "OOi", p.to, Py_None, kCreateFlags));
    check_status(PySys_Audit("shutil.copyfile", "OO", p.from, p.to));
    check_status(PySys_Audit("open", "Osi", p.from, "r", kReadFlags));
#endif
    // open(from, "rb"). O_NONBLOCK: opening a named pipe does not wait for
    // a writer; it is refused once open, as shutil refuses it.
    int fd = retrying([&] { return ::open(p.from_bytes, kReadFlags | O_NONBLOCK); });
    if (fd < 0 && errno == EWOULDBLOCK) fd = open_leased(p.from_bytes);
    if (fd < 0) raise_errno(PyExc_IOError, errno, p.from);
    return fd;
}

}  // namespace

Source::Source(const CopyPaths& p, PyObject* shutil_dict) : fd_(open_source(p)) {
    if (::fstat(fd_.get(), &status_) != 0) raise_errno(PyExc_IOError, errno);
    // The interpreter's open refuses a folder after opening it.
    if (S_ISDIR(status_.st_mode)) raise_errno(PyExc_IOError, EISDIR, p.from);
    if (S_ISFIFO(status_.st_mode)) raise_named_pipe(p, shutil_dict);
    if (!S_ISREG(status_.st_mode)) {
        // A device is read as shutil reads it, waiting for data.
        const int flags = ::fcntl(fd_.get(), F_GETFL);
        if (flags >= 0) ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
}

Fd create_exclusive(const CopyPaths& p, bool last) {
    // Its audit event was raised by begin_copy.
    const int fd = retrying([&] { return ::open(p.to_bytes, kCreateFlags, 0666); });
    if (fd < 0) {
        if (errno == EEXIST) {
            if (!last) return Fd();
            // No free name: os.open's error, as the fallback gives it.
            raise_errno(PyExc_OSError, errno, p.to);
        }
        // What shutil's open(to, "wb") raises (IOError on CPython 2.7).
        raise_errno(PyExc_IOError, errno, p.to);
    }
    return Fd(fd);
}

void copy_into(Fd& copy, const Source& source, const CopyPaths& p, PyObject* shutil_dict) {
    // The source was opened before the copy existed: they are never the
    // same file, so shutil's same-file check has nothing to find.
#if VARNOLT_AUDIT
    check_status(PySys_Audit("open", "Osi", p.to, "w", kWriteFlags));
#endif
    copy_content(source.fd(), copy.get(), source.status(), p, shutil_dict);

    // copymode: the source's permission bits (those of the file just read).
    const auto mode = static_cast<mode_t>(source.status().st_mode & 07777);
#if VARNOLT_AUDIT
    check_status(PySys_Audit("shutil.copymode", "OO", p.from, p.to));
    check_status(PySys_Audit("os.chmod", "Oii", p.to, static_cast<int>(mode), -1));
#endif
    if (::fchmod(copy.get(), mode) != 0) raise_errno(PyExc_OSError, errno, p.to);
    if (copy.close() != 0) raise_errno(PyExc_IOError, errno);
}

bool still_reserved(const char* path, const struct stat& reserved) noexcept {
    struct stat now;
    if (::lstat(path, &now) != 0) return false;
    if (S_ISREG(now.st_mode) && now.st_dev == reserved.st_dev && now.st_ino == reserved.st_ino &&
        now.st_size == 0) {
        return true;
    }
    errno = EEXIST;
    return false;
}

}  // namespace varnolt::cpython

#endif  // VARNOLT_EXCLUSIVE_COPY
