#include "file.hpp"

#include <cstring>

#include "error.hpp"
#include "host/common/list_entries.hpp"
#include "interrupt.hpp"
#include "text.hpp"

namespace varnolt::windows {

namespace {

// The file's identity: its volume and its index there.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Whether `path` is an existing file (not a folder) with this identity.
bool is_file(const std::string& path, const BY_HANDLE_FILE_INFORMATION& identity) noexcept {
    if (path.empty()) return false;
    try {
        Handle h(CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        BY_HANDLE_FILE_INFORMATION info;
        return h.valid() && GetFileInformationByHandle(h.get(), &info) &&
               (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && same_file(info, identity);
    } catch (...) {
        return false;  // not UTF-8, or a NUL byte: no name of a file here
    }
}

// FILE_ID_INFO and its class, of Windows 8 and later (the build targets
// Windows 7, where asking for it fails).
struct FileIdInfo {
    ULONGLONG volume;
    BYTE id[16];
};
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

// Whether the standard input is the file open as `log` (whose identity is
// `identity`). FileIdInfo works on every handle of a file, also where
// GetFileInformationByHandle refuses the standard input's (wine gives
// ERROR_INVALID_HANDLE there, and 0 as its volume's serial number: then
// the file's id within the volume decides).
bool is_standard_input(HANDLE log, const BY_HANDLE_FILE_INFORMATION& identity) noexcept {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_DISK) return false;
    FileIdInfo a, b;
    if (GetFileInformationByHandleEx(in, kFileIdInfo, &a, sizeof a) &&
        GetFileInformationByHandleEx(log, kFileIdInfo, &b, sizeof b)) {
        return std::memcmp(a.id, b.id, sizeof a.id) == 0 && (a.volume == b.volume || a.volume == 0 || b.volume == 0);
    }
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(in, &info) && same_file(info, identity);
}

}  // namespace

File::File(std::string path, Mode mode, const std::string* list_file, bool list_from_standard_input,
           const common::LogWait& wait)
    : path_(std::move(path)), name_(quote_path(path_)), mode_(mode) {
    if (mode != Mode::read) {
        open_log(list_file, list_from_standard_input, wait);
    } else {
        const std::string what = "cannot open " + quote_path(path_) + " for reading";
        const std::wstring wide = widen(path_, what);
        // Shared for reading and writing, as the C runtime opens files.
        handle_.reset(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (closed()) throw_windows_error(what, GetLastError());
    }
}

File::File(StandardInput) : name_("standard input"), mode_(Mode::read) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE)
        throw_windows_error("cannot read standard input", ERROR_INVALID_HANDLE);
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        throw_windows_error("cannot read standard input", GetLastError());
    }
    handle_.reset(own);
}

void File::open_log(const std::string* list_file, bool list_from_standard_input, const common::LogWait& wait) {
    const std::string what = "cannot open " + quote_path(path_) + " for writing";
    const std::wstring wide = widen(path_, what);
    // Opened as it is, not emptied yet: first it must be a file of its own.
    // An appended log is also read, for its last byte.
    const DWORD access = mode_ == Mode::append ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    const auto open = [&] {
        handle_.reset(CreateFileW(wide.c_str(), access, FILE_SHARE_READ, nullptr,
                                  mode_ == Mode::check ? OPEN_EXISTING : OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        return GetLastError();
    };
    DWORD open_code = open();
    // Only a log that is appended to is waited for while another run
    // writes to it: one that would be emptied, or read back, is refused.
    // A sharing violation cannot be waited on: the open is tried again
    // every few milliseconds, and Ctrl-C ends the wait.
    if (closed() && open_code == ERROR_SHARING_VIOLATION && wait.wait && mode_ == Mode::append) {
        if (wait.notice) wait.notice("waiting for another run to finish writing to " + quote_path(path_));
        do {
            Sleep(10);
            check_interrupt();
            open_code = open();
        } while (closed() && open_code == ERROR_SHARING_VIOLATION);
    }
    // A log this open created did not exist before the run, so it cannot
    // be the list file: a list file named by the source and created here
    // is read as the empty list it is.
    const bool created = !closed() && mode_ != Mode::check && open_code != ERROR_ALREADY_EXISTS;
    if (closed()) {
        const DWORD code = open_code;
        if (code == ERROR_SHARING_VIOLATION) {
            throw HostError(HostError::Kind::system, what + ": another run is writing to it", static_cast<int>(code));
        }
        throw_windows_error(what, code);
    }
    // A system error, or the run's own reason (`own`) with a code.
    const auto fail = [&](const std::string& message, DWORD code, const char* own = nullptr) {
        handle_.close();
        throw HostError(HostError::Kind::system, message + ": " + (own ? own : system_message(code)),
                        static_cast<int>(code));
    };
    // A device name ("NUL.rename.txt") opens the device: the lines would
    // go nowhere.
    if (GetFileType(handle_.get()) != FILE_TYPE_DISK) fail(what, ERROR_INVALID_PARAMETER, kNotOnDisk);
    bool needs_line_end = false;
    {
        BY_HANDLE_FILE_INFORMATION& info = identity_;
        if (!GetFileInformationByHandle(handle_.get(), &info)) fail(what, GetLastError());
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            fail(what, ERROR_CANT_ACCESS_FILE, "it is a symbolic link or junction");
        }
        if (list_file && !created && is_file(*list_file, info)) {
            fail(what, ERROR_INVALID_PARAMETER, ("it is the list file " + quote_path(*list_file)).c_str());
        }
        if (list_from_standard_input && is_standard_input(handle_.get(), info)) {
            fail(what, ERROR_INVALID_PARAMETER, "it is the list file, standard input");
        }
        LARGE_INTEGER zero{};
        if (mode_ == Mode::check) {
            // Checked only: nothing is emptied or moved.
        } else if (mode_ == Mode::write) {
            // Emptied only at the first line, or at a close that ends a run
            // without failing: a run that fails before either keeps the log
            // it found.
            empty_pending_ = true;
        } else {
            // An earlier log whose last line has no line end (edited by
            // hand) gets one, so that this run's first line stays a line of
            // its own.
            LARGE_INTEGER back;
            back.QuadPart = -1;
            char last = '\n';
            DWORD got = 0;
            if (SetFilePointerEx(handle_.get(), back, nullptr, FILE_END) &&
                ReadFile(handle_.get(), &last, 1, &got, nullptr) && got == 1 && last != '\n') {
                needs_line_end = true;
            }
            if (!SetFilePointerEx(handle_.get(), zero, nullptr, FILE_END)) fail(what, GetLastError());
        }
    }
    if (mode_ == Mode::check) {
        handle_.close();
        return;
    }
    // Line-buffered: each mapping line reaches the system right after its
    // copy.
    writer_.emplace(handle_.get(), quote_path(path_), true);
    created_ = created;
    // Written with the first line: a run that writes none leaves the log as
    // it was.
    line_end_pending_ = needs_line_end;
}

File::~File() { close_quietly(); }

void File::check_open(const char* operation) const {
    if (closed())
        throw_windows_error(std::string("cannot ") + operation + " " + quote_path(path_), ERROR_INVALID_HANDLE);
}

void File::empty_if_pending() {
    if (!empty_pending_) return;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(handle_.get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_.get())) {
        throw_windows_error("cannot empty " + quote_path(path_), GetLastError());
    }
    empty_pending_ = false;
}

void File::write(std::string_view text) {
    check_open("write to");
    if (!writer_) throw_windows_error("cannot write to " + quote_path(path_), ERROR_ACCESS_DENIED);
    empty_if_pending();
    if (line_end_pending_) {
        line_end_pending_ = false;
        writer_->write(to_crlf("\n"));
    }
    written_ = true;
    writer_->write(to_crlf(text));
}

bool File::remove_if_unused() noexcept {
    if (written_) return false;
    // A log that was there before is left to its close.
    if (!created_ || closed()) return true;
    handle_.close();
    try {
        // Removed only when no one has opened it since (not shared), when
        // it is still the file this run created, and still empty.
        Handle h(CreateFileW(widen(path_).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info;
        if (!h.valid() || !GetFileInformationByHandle(h.get(), &info) || !same_file(info, identity_) ||
            info.nFileSizeHigh != 0 || info.nFileSizeLow != 0) {
            return true;
        }
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition, sizeof disposition);
    } catch (...) {
        // Not UTF-8: it could not have been created.
    }
    return true;
}

std::string File::read_all() {
    check_open("read");
    std::string all;
    std::string block(64 * 1024, '\0');
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(handle_.get(), block.data(), static_cast<DWORD>(block.size()), &n, nullptr)) {
            const DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE) break;  // a pipe's writer has gone: its end
            throw_windows_error("cannot read " + name_, code);
        }
        if (n == 0) break;
        all.append(block, 0, n);
    }
    return all;
}

job::ByteList File::readlines() {
    const std::string all = from_crlf(read_all());
    job::ByteList lines;
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = all.find('\n', start);
        const auto stop = end == std::string::npos ? all.size() : end + 1;
        lines.push_back(std::string_view(all).substr(start, stop - start));
        start = stop;
    }
    return lines;
}

job::ByteList File::read_entries() { return common::split_entries(read_all()); }

void File::sync() {
    check_open("sync");
    empty_if_pending();
    if (writer_) writer_->flush();
    if (!FlushFileBuffers(handle_.get())) throw_windows_error("cannot sync " + name_, GetLastError());
}

void File::close() {
    if (closed()) return;
    try {
        empty_if_pending();
        if (writer_) writer_->flush();
    } catch (...) {
        handle_.close();
        throw;
    }
    if (!handle_.close()) throw_windows_error("cannot close " + name_, GetLastError());
}

void File::close_quietly() noexcept {
    // Closed on the failure path: the log keeps what it held.
    empty_pending_ = false;
    try {
        close();
    } catch (...) {
        // The failure path already carries the run's own error.
    }
}

}  // namespace varnolt::windows
