#include "exclusive_copy.hpp"

#if VARNOLT_EXCLUSIVE_COPY

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "as_written.hpp"
#include "host/native/copy_range.hpp"
#include "host/native/fd.hpp"

// shutil raises audit events from CPython 3.8 on, and copies in the kernel
// on Linux; before, it copies with read and write through file objects.
#if PY_VERSION_HEX >= 0x03080000
#define VARNOLT_AUDIT 1
#else
#define VARNOLT_AUDIT 0
#endif

namespace varnolt::cpython {

using native::Fd;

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

// The interpreter's other threads run during each blocking call; its
// signal handlers run between chunks and tries (one that raised, such as
// KeyboardInterrupt for Ctrl-C, stops the copy with its error pending).
class Released final : public native::Blocking {
public:
    void leave() noexcept override { state_ = PyEval_SaveThread(); }
    void enter() noexcept override { PyEval_RestoreThread(state_); }
    bool proceed() override { return PyErr_CheckSignals() == 0; }

    // `call()` with the interpreter's lock released, retried while a signal
    // interrupts it unless a signal handler raised; errno survives.
    template <class F>
    auto operator()(F call) {
        for (;;) {
            leave();
            const auto result = call();
            const int e = errno;
            enter();
            errno = e;
            if (result >= 0 || e != EINTR) return result;
            if (!proceed()) raise_pending();
        }
    }

private:
    PyThreadState* state_ = nullptr;
};

// raise SpecialFileError("`%s` is a named pipe" % fn), as shutil does.
[[noreturn]] void raise_named_pipe(const CopyPaths& p, PyObject* shutil_dict) {
#if IS_PY3
    raise_global(shutil_dict, "SpecialFileError", check(PyUnicode_FromFormat("`%U` is a named pipe", p.from)).get());
#else
    raise_global(shutil_dict, "SpecialFileError",
                 check(PyString_FromFormat("`%s` is a named pipe", PyString_AS_STRING(p.from))).get());
#endif
}

// open(from, "rb") after shutil's look at the source, with the status of
// what was opened in `st`: a named pipe is refused from stat alone, before
// the audit event of the open, as shutil refuses it; a folder after the
// open, as the interpreter's open refuses it.
Fd open_source(const CopyPaths& p, PyObject* shutil_dict, Released& released, struct stat& st) {
#if VARNOLT_AUDIT
    // The events of the exclusive create (os.open's) and of shutil.copy up
    // to its look at the source, in their order.
    check_status(PySys_Audit("open", "OOi", p.to, Py_None, kCreateFlags));
    check_status(PySys_Audit("shutil.copyfile", "OO", p.from, p.to));
#endif
    // A source that cannot be looked at is left to the open to refuse.
    if (released([&] { return ::stat(p.from_bytes, &st); }) == 0 && S_ISFIFO(st.st_mode)) {
        raise_named_pipe(p, shutil_dict);
    }
#if VARNOLT_AUDIT
    check_status(PySys_Audit("open", "Osi", p.from, "r", kReadFlags));
#endif
    // O_NONBLOCK: a named pipe put there since does not make it wait.
    Fd fd(native::open_waiting_for_lease(AT_FDCWD, p.from_bytes, kReadFlags, 0, released));
    if (fd.get() < 0) {
        if (PyErr_Occurred()) raise_pending();  // a signal's handler raised during a lease wait
        raise_errno(PyExc_IOError, errno, p.from);
    }
    if (released([&] { return ::fstat(fd.get(), &st); }) != 0) raise_errno(PyExc_IOError, errno);
    if (S_ISDIR(st.st_mode)) raise_errno(PyExc_IOError, EISDIR, p.from);
    if (S_ISFIFO(st.st_mode)) raise_named_pipe(p, shutil_dict);
    if (!S_ISREG(st.st_mode)) {
        // A device is read as shutil reads it, waiting for data.
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

// The copy's file: unnamed in the folder of `to` where the file system
// can, else created at `to` exclusively (`named` then set). An empty
// descriptor when `to` is taken.
Fd create(const CopyPaths& p, bool last, CopyMemory& memory, Released& released, bool& named) {
    const auto taken = [&]() -> Fd {
        // No free name: os.open's error, as the fallback gives it.
        if (last) raise_errno(PyExc_OSError, EEXIST, p.to);
        return Fd();
    };
    const std::string folder = native::Unnamed::folder_of(p.to_bytes);
    if (native::Unnamed::can_link() &&
        std::find(memory.no_tmpfile.begin(), memory.no_tmpfile.end(), folder) == memory.no_tmpfile.end()) {
        // Whether the name is free is known at the link (link_at_name),
        // which never replaces anything, a link to nothing included, as
        // O_EXCL: names are taken so seldom that asking first costs more.
        const int fd = native::Unnamed::open(folder, 0666, released);
        if (fd >= 0) return Fd(fd);
        // No unnamed files on this file system or in this kernel: made
        // under their names from now on. Any other failure is the
        // exclusive create's to report.
        if (native::Unnamed::refused(errno)) memory.no_tmpfile.push_back(folder);
    }
    const int fd = released([&] { return ::open(p.to_bytes, kCreateFlags, 0666); });
    if (fd < 0) {
        if (errno == EEXIST) return taken();
        // What shutil's open(to, "wb") raises (IOError on CPython 2.7).
        raise_errno(PyExc_IOError, errno, p.to);
    }
    named = true;
    return Fd(fd);
}

// The complete unnamed copy `fd` linked at `to`; false when the name was
// taken meanwhile (the copy is then dropped).
bool link_at_name(int fd, const CopyPaths& p, bool last, CopyMemory& memory, Released& released) {
    if (memory.unnamed.link(fd, p.to_bytes, released) == 0) return true;
    if (errno == EEXIST) {
        if (last) raise_errno(PyExc_OSError, EEXIST, p.to);
        return false;
    }
    // What creating the name would have raised.
    raise_errno(PyExc_IOError, errno, p.to);
}

}  // namespace

bool copy_exclusive(const CopyPaths& p, bool last, PyObject* shutil_dict, CopyMemory& memory, bool& named) {
    Released released;
    named = false;
    struct stat st;
    Fd source = open_source(p, shutil_dict, released, st);
    const auto mode = static_cast<mode_t>(st.st_mode & 07777);
    Fd copy = create(p, last, memory, released, named);
    if (copy.get() < 0) return false;

        // The source was opened before the copy existed: they are never the
        // same file, so shutil's same-file check has nothing to find.
#if VARNOLT_AUDIT
    check_status(PySys_Audit("open", "Osi", p.to, "w", kWriteFlags));
#endif
    native::CopyRange how;
    how.range = st.st_size > 0 && std::find(memory.no_copy_range.begin(), memory.no_copy_range.end(), st.st_dev) ==
                                      memory.no_copy_range.end();
    const bool tried_range = how.range;
    // Before 3.8 shutil copies by read and write: a failure of the
    // kernel's copy goes on that way from where it stopped, so that the
    // error is theirs.
    how.read_after_failure = !VARNOLT_AUDIT;
    const int err = native::copy_to_end(source.get(), copy.get(), how, released);
    if (tried_range && !how.range) memory.no_copy_range.push_back(st.st_dev);
#if VARNOLT_AUDIT
    // sendfile that cannot copy files at all is not used by shutil again.
    if (how.sendfile_refused == ENOTSOCK) {
        check_status(PyDict_SetItemString(shutil_dict, "_USE_CP_SENDFILE", Py_False));
    }
#endif
    if (err == native::kCopyStopped) raise_pending();
    if (err != 0) {
        // The kernel's copy fails with both names, read and write without.
        if (how.method == native::CopyRange::Method::read_write) raise_errno(PyExc_IOError, err);
        raise_errno(PyExc_OSError, err, p.from, p.to);
    }

    // copymode: the source's permission bits (those of the file just read),
    // always set after the copy as copymode sets them: what the file was
    // created with depends on the umask at that moment, or on a default
    // ACL of the folder, which replaces the umask.
#if VARNOLT_AUDIT
    check_status(PySys_Audit("shutil.copymode", "OO", p.from, p.to));
    check_status(PySys_Audit("os.chmod", "Oii", p.to, static_cast<int>(mode), -1));
#endif
    if (released([&] { return ::fchmod(copy.get(), mode); }) != 0) {
        raise_errno(PyExc_OSError, errno, p.to);
    }
    if (!named) {
        if (!link_at_name(copy.get(), p, last, memory, released)) return false;
        named = true;
    }
    released.leave();
    const int closed = copy.close();
    const int e = errno;
    released.enter();
    if (closed != 0 && e != EINTR) raise_errno(PyExc_IOError, e);
    released.leave();
    source.close();
    released.enter();
    return true;
}

bool still_reserved(const char* path, const struct stat& reserved) noexcept {
    struct stat now;
    if (::lstat(path, &now) != 0) return false;
    if (S_ISREG(now.st_mode) && now.st_dev == reserved.st_dev && now.st_ino == reserved.st_ino && now.st_size == 0) {
        return true;
    }
    errno = EEXIST;
    return false;
}

}  // namespace varnolt::cpython

#endif  // VARNOLT_EXCLUSIVE_COPY
