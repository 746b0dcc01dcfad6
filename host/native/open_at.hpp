// Paths of any length, and openings that never wait for a named pipe's
// other end but do wait for another's lease.
#pragma once

#include <string>

#include "fd.hpp"

namespace varnolt::native {

// A path as a folder and a rest short enough for one system call. A path
// shorter than PATH_MAX stays whole (the folder is AT_FDCWD); a longer one
// has its leading folders opened one stretch at a time, each stretch as
// the system would resolve it, so that no call sees more than PATH_MAX.
struct PathAt {
    Fd folder;
    std::string rest;
    // A path short enough, where the caller holds it (not copied).
    const char* whole = nullptr;

    int dir() const { return folder.get() >= 0 ? folder.get() : AT_FDCWD; }
    const char* name() const { return whole != nullptr ? whole : rest.c_str(); }
};

// Resolves `path` into `at`, which may point into `path`; returns 0 or an
// errno.
int resolve(const std::string& path, PathAt& at);

// openat(2) of the file at `at` with `flags` and O_NONBLOCK, so that a
// named pipe cannot make it wait. A file that another process holds under
// a lease (a file server's oplock or delegation) refuses such an opening
// with EWOULDBLOCK: then the name is taken without being opened (O_PATH
// waits for nothing, and a symbolic link stays one where `flags` have
// O_NOFOLLOW), and only when it is a regular file is it opened through
// that descriptor, tried again every few milliseconds until the lease is
// broken. Returns the
// descriptor (which may have O_NONBLOCK set) or -1 with errno set; a
// signal while it waits ends the wait as the run's interruption
// (interrupt::check).
int open_waiting_for_lease(const PathAt& at, int flags, mode_t mode = 0);

// The same for reading: the copy's source, a list file.
int open_for_reading(const PathAt& at);

}  // namespace varnolt::native
