#include "windows_host.hpp"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include "copy_chunk.hpp"
#include "handle.hpp"
#include "host/common/list_tree.hpp"
#include "host/common/quote.hpp"
#include "interrupt.hpp"
#include "nt_path.hpp"
#include "text.hpp"

namespace varnolt::windows {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What stat tells of an existing path, following reparse points.
struct Stat {
    DWORD attributes = 0;
    bool disk = true;  // a file or folder on a disk, not a device or pipe
};

// `path` opened to read its attributes, a symbolic link or junction
// followed, for the caller to own; `wide` gets the path as the system takes
// it. INVALID_HANDLE_VALUE (the reason in GetLastError) when nothing can be
// opened there; nullopt when the path cannot name a file (empty, a NUL
// byte, not UTF-8).
std::optional<HANDLE> open_for_attributes(const std::string& path, std::wstring& wide) {
    if (path.empty()) return std::nullopt;
    try {
        wide = widen(path);
    } catch (const HostError&) {
        return std::nullopt;
    }
    return CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The interpreter's os.stat on Windows: opens the path itself (so a symbolic
// link or junction is followed), and falls back to the folder entry's
// attributes when the file cannot be opened for that. nullopt when nothing
// is there or the path cannot name a file.
std::optional<Stat> stat_path(const std::string& path) {
    std::wstring wide;
    const auto opened = open_for_attributes(path, wide);
    if (!opened) return std::nullopt;
    const Handle h(*opened);
    if (h.valid()) {
        Stat st;
        const DWORD type = GetFileType(h.get());
        if (type != FILE_TYPE_DISK) {
            st.disk = false;
            return st;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
        st.attributes = info.dwFileAttributes;
        return st;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) return std::nullopt;
    // In use or not readable, but there: the entry's own attributes, unless
    // it is a link, whose target is unknown then.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::nullopt;
    Stat st;
    st.attributes = data.dwFileAttributes;
    return st;
}

// A file's or folder's identity: its volume and its index there; nullopt
// when nothing can be opened at the path.
std::optional<BY_HANDLE_FILE_INFORMATION> identity_of(const std::string& path) {
    std::wstring wide;
    const auto opened = open_for_attributes(path, wide);
    if (!opened) return std::nullopt;
    const Handle h(*opened);
    BY_HANDLE_FILE_INFORMATION info;
    if (!h.valid() || !GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
    return info;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Whether `path` is a folder, or a link or junction that leads to one.
bool is_folder(const std::string& path) {
    const auto st = stat_path(path);
    return st && st->disk && (st->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// One folder, created as mkdir -p creates each: a folder that another
// process makes meanwhile is as good as one made here; a file there, or a
// link that leads to no folder, is refused. Returns whether it made the
// folder.
bool make_dir(const std::string& path) {
    const std::wstring wide = widen(path, "cannot create folder " + quote_path(path));
    if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS && is_folder(path)) return false;
    throw_windows_error("cannot create folder " + quote_path(path), code);
}

// One folder's entries in the system's own order, without "." and "..". A
// folder that is a reparse point (a symbolic link or junction) is an entry,
// not a folder to enter.
std::vector<common::TreeEntry> list_folder(const std::string& p) {
    const auto fail = [&](DWORD code) { throw_windows_error("cannot list folder " + quote_path(p), code); };
    if (p.empty()) fail(ERROR_PATH_NOT_FOUND);
    // Every entry: the folder, a separator unless it ends in one or in a
    // drive's ':', and "*".
    std::wstring pattern = widen(p, "cannot list folder " + quote_path(p));
    const wchar_t last = pattern.back();
    if (last != L'\\' && last != L'/' && last != L':') pattern += L'\\';
    pattern += L'*';

    std::vector<common::TreeEntry> entries;
    WIN32_FIND_DATAW entry;
    FindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH));
    if (find.get() == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A drive's empty root has no entries at all, not even "." and "..".
        if (code == ERROR_FILE_NOT_FOUND) return entries;
        fail(code);
    }
    for (;;) {
        check_interrupt();
        const std::wstring_view name(entry.cFileName);
        if (name != L"." && name != L"..") {
            const DWORD attributes = entry.dwFileAttributes;
            entries.push_back({narrow(name), (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                                 (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0});
        }
        if (!FindNextFileW(find.get(), &entry)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NO_MORE_FILES) break;
            fail(code);
        }
    }
    return entries;
}

// The folder path os.makedirs is given: an empty one names no folder, as
// for the interpreter; one with a NUL byte is refused as a whole, before
// any of its parents is looked at.
void check_folder_path(const std::string& p) {
    if (p.empty()) throw_windows_error("cannot create folder ''", ERROR_PATH_NOT_FOUND);
    check_no_nul(p, "cannot create folder " + quote_path(p));
}

// The copy's source, opened for reading into `in`; `what` names the copy.
// Its attributes come from the file itself, without the volume's details
// that GetFileInformationByHandle asks for as well.
FILE_BASIC_INFO open_source(const std::string& src, const std::string& what, Handle& in) {
    const auto fail = [&](DWORD code) { throw_windows_error(what, code); };
    const std::wstring wide_src = widen(src, what);
    // A folder cannot be opened this way: the system's "Access is denied."
    in.reset(CreateFileW(wide_src.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.valid()) fail(GetLastError());
    if (GetFileType(in.get()) != FILE_TYPE_DISK) fail(ERROR_INVALID_PARAMETER);
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(in.get(), FileBasicInfo, &basic, sizeof basic)) fail(GetLastError());
    return basic;
}

// The one plan of makedirs(path), laid out as the interpreter's
// os.makedirs lays it out: the missing parents first, by the path rules,
// then the folder itself, or the error it would meet first; the run
// carries it out, a dry run records it. As with mkdir -p, a folder already
// at the path (made by another process after the run looked) is no error.
void plan_dirs(const std::string& path, bool exist_ok, std::vector<std::string>& made) {
    const std::string what = "cannot create folder " + quote_path(path);
    auto [head, tail] = nt_path::split(path);
    if (tail.empty()) std::tie(head, tail) = nt_path::split(head);
    if (!head.empty() && !tail.empty() && !stat_path(head)) {
        plan_dirs(head, true, made);
        if (tail == ".") return;
        widen(path, what);
        made.push_back(path);
        return;
    }
    widen(path, what);
    if (stat_path(path)) {
        // The folder itself is there only when another process made it
        // after the run looked: a folder is taken as it is.
        if (!exist_ok && !is_folder(path)) throw_windows_error(what, ERROR_ALREADY_EXISTS);
        return;
    }
    // A parent that is there must be a folder to take the new one.
    if (!head.empty()) {
        const auto parent = stat_path(head);
        if (parent && (!parent->disk || (parent->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
            throw_windows_error(what, ERROR_PATH_NOT_FOUND);
        }
    }
    made.push_back(path);
}

}  // namespace

WindowsHost::WindowsHost(std::vector<std::string> argv, common::UuidSource& uuids, Writer& out,
                         common::RunSettings settings)
    : BasicHost(std::move(argv), uuids, std::move(settings), common::Padding::characters), out_(out) {}

void WindowsHost::bind(Name n, Value v) {
    check_interrupt();
    BasicHost::bind(n, std::move(v));
}

bool WindowsHost::exists(const Value& path) const {
    const auto& p = as_bytes(path);
    // The destination, once found, is held: a run beside this one that
    // made it and takes it back leaves it while this run uses it.
    const Value* to_dir = ns_.find(Name::to_dir);
    const bool destination = to_dir && std::holds_alternative<Bytes>(*to_dir) && std::get<Bytes>(*to_dir) == p;
    for (;;) {
        const auto st = stat_path(p);
        if (!st) return false;
        if (!destination || !st->disk || (st->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || hold_folder(p)) {
            return true;
        }
        // Taken back between the look and the hold: looked at again.
    }
}

bool WindowsHost::hold_folder(const std::string& q) const {
    std::wstring wide;
    try {
        wide = widen(q);
    } catch (const HostError&) {
        return true;
    }
    // Listing access, so that the share mode counts; no FILE_SHARE_DELETE.
    // A folder being removed (opened for deletion, or deletion pending)
    // refuses the opening for a moment: tried again.
    for (int tries = 0;; ++tries) {
        Handle h(CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (h.valid()) {
            BY_HANDLE_FILE_INFORMATION id;
            if (!GetFileInformationByHandle(h.get(), &id)) return true;
            for (const auto& held : held_) {
                if (same_identity(held.id, id)) return true;
            }
            auto& held = held_.emplace_back();
            held.handle.reset(h.release());
            held.id = id;
            return true;
        }
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
        // Not readable, or in use for long: used unheld, as before.
        if ((code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) || tries == 50)
            return stat_path(q).has_value();
        check_interrupt();
        Sleep(1);
    }
}

bool WindowsHost::isfile(const Value& path) const {
    const auto st = stat_path(as_bytes(path));
    return st && st->disk && (st->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void WindowsHost::makedirs(const Value& path) {
    const auto& p = as_bytes(path);
    check_folder_path(p);
    // The folder the first new one goes into, then each new one, is held
    // (hold_folder) once it is there; one that a run beside this one took
    // back meanwhile is planned and made again.
    for (bool again = true; again;) {
        std::vector<std::string> plan;
        plan_dirs(p, false, plan);
        if (plan.empty()) {
            again = !hold_folder(p);
            continue;
        }
        const auto parent = nt_path::split(plan.front()).first;
        again = !parent.empty() && !hold_folder(parent);
        for (auto it = plan.begin(); !again && it != plan.end(); ++it) {
            if (make_dir(*it)) made_.push_back(*it);
            again = !hold_folder(*it);
        }
    }
}

Value WindowsHost::join(const Value& a, const Value& b) const { return nt_path::join(as_bytes(a), as_bytes(b)); }

std::pair<Value, Value> WindowsHost::split(const Value& path) const {
    auto [head, tail] = nt_path::split(as_bytes(path));
    return {std::move(head), std::move(tail)};
}

std::pair<Value, Value> WindowsHost::splitext(const Value& path) const {
    auto [root, ext] = nt_path::splitext(as_bytes(path));
    return {std::move(root), std::move(ext)};
}

Value WindowsHost::listdir(const Value& path) {
    auto names = std::make_shared<job::ByteList>();
    for (auto& entry : list_folder(as_bytes(path))) names->push_back(entry.name);
    return names;
}

Value WindowsHost::listdir_tree(const Value& path, const Value& skip, bool enter_hidden) const {
    const auto skipped = identity_of(as_bytes(skip));
    return std::make_shared<job::ByteList>(common::list_tree(
        as_bytes(path), '\\', list_folder,
        [](const std::string& a, const std::string& b) { return nt_path::join(a, b); },
        [&](const std::string& folder) {
            if (!skipped) return true;
            const auto id = identity_of(folder);
            return !id || !same_identity(*id, *skipped);
        },
        enter_hidden));
}

bool WindowsHost::same_file(const Value& a, const Value& b) const {
    const auto x = identity_of(as_bytes(a));
    const auto y = x ? identity_of(as_bytes(b)) : std::nullopt;
    return y && same_identity(*x, *y);
}

void WindowsHost::remove_unused(Name n) noexcept {
    if (const Value* v = ns_.find(n)) {
        if (const auto* f = std::get_if<FileRef>(v); f && !(*f)->remove_if_unused()) return;
    }
    // RemoveDirectoryW takes only an empty folder: one that holds anything
    // stays, and so does one that another run holds (its handle does not
    // share deletion). This run's own hold is let go first.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        if (const auto id = identity_of(*it)) {
            held_.remove_if([&](const HeldFolder& held) { return same_identity(held.id, *id); });
        }
        try {
            if (!RemoveDirectoryW(widen(*it).c_str())) break;
        } catch (...) {
            break;
        }
    }
    made_.clear();
    held_.clear();
}

void WindowsHost::remove_quietly(Name n) noexcept {
    try {
        if (const Value* v = ns_.find(n)) {
            if (const auto* path = std::get_if<Bytes>(v)) DeleteFileW(widen(*path).c_str());
        }
    } catch (...) {
        // Not a name of a file: nothing was made there.
    }
}

std::int64_t WindowsHost::mtime(const Value& path) const {
    const auto& p = as_bytes(path);
    const std::string what = "cannot read the time of " + quote_path(p);
    const std::wstring wide = widen(p, what);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) throw_windows_error(what, GetLastError());
    // 100-nanosecond intervals since 1601, as nanoseconds since 1970.
    const auto ticks = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                       data.ftLastWriteTime.dwLowDateTime;
    return (static_cast<std::int64_t>(ticks) - 116444736000000000LL) * 100;
}

std::vector<bool> WindowsHost::same_contents(const std::vector<std::pair<Value, Value>>& pairs,
                                             job::Compare compare) const {
    std::vector<bool> same;
    same.reserve(pairs.size());
    for (const auto& [source, copy] : pairs) same.push_back(same_content(source, copy, compare));
    return same;
}

bool WindowsHost::same_content(const Value& source, const Value& copy, job::Compare compare) const {
    // What is compared of each file: its size, attributes and last write
    // time. GetFileInformationByHandle would give them with the file's
    // identity, but under wine it costs as much as the rest of a
    // comparison several times over (it asks for the volume's details), so
    // a copy is not checked for being a second name of its source here.
    struct Facts {
        std::uint64_t size = 0;
        LARGE_INTEGER written{};
    };
    // `own`: the path itself must be the file, not a reparse point (a
    // symbolic link) to one.
    const auto open = [](const std::string& p, Handle& h, Facts& facts, bool own) {
        if (p.empty() || p.find('\0') != std::string::npos) return false;
        std::wstring wide;
        try {
            wide = widen(p);
        } catch (const HostError&) {
            return false;
        }
        h.reset(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            own ? FILE_FLAG_OPEN_REPARSE_POINT : 0, nullptr));
        FILE_BASIC_INFO basic;
        LARGE_INTEGER size;
        if (!h.valid() || GetFileType(h.get()) != FILE_TYPE_DISK ||
            !GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic) ||
            (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (own && (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) || !GetFileSizeEx(h.get(), &size)) {
            return false;
        }
        facts.size = static_cast<std::uint64_t>(size.QuadPart);
        facts.written = basic.LastWriteTime;
        return true;
    };
    Handle a, b;
    Facts fa, fb;
    if (!open(as_bytes(copy), b, fb, true) || !open(as_bytes(source), a, fa, false)) return false;
    if (fa.size != fb.size) return false;
    const std::uint64_t size = fa.size;
    const bool same_time = fa.written.QuadPart == fb.written.QuadPart;
    if (!block_) block_ = std::make_unique_for_overwrite<char[]>(kCopyBlock);
    // Halves of the copies' buffer, one per file.
    constexpr DWORD kHalf = kCopyBlock / 2;
    char* const ba = block_.get();
    char* const bb = block_.get() + kHalf;
    // Reads `want` bytes at `offset` whole; false on an error or a shorter
    // file.
    const auto read = [](HANDLE h, char* block, DWORD want, std::uint64_t offset) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) return false;
        DWORD got = 0;
        while (got < want) {
            DWORD n = 0;
            if (!ReadFile(h, block + got, want - got, &n, nullptr) || n == 0) return false;
            got += n;
        }
        return true;
    };
    const auto same_stretch = [&](std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t done = from; done < to;) {
            check_interrupt();
            const auto want = static_cast<DWORD>(std::min<std::uint64_t>(kHalf, to - done));
            if (!read(a.get(), ba, want, done) || !read(b.get(), bb, want, done) || std::memcmp(ba, bb, want) != 0) {
                return false;
            }
            done += want;
        }
        return true;
    };
    if (compare == job::Compare::every_byte || !same_time || size <= 2 * job::kEdgeBytes) {
        return same_stretch(0, size);
    }
    return same_stretch(0, job::kEdgeBytes) && same_stretch(size - job::kEdgeBytes, size);
}

Value WindowsHost::open(const Value& path, Text mode) const {
    if (mode == Text::read_mode) return std::make_shared<File>(as_bytes(path), File::Mode::read);
    // The log's folder is held from here, when nothing held it before.
    if (const auto folder = nt_path::split(as_bytes(path)).first; !folder.empty()) hold_folder(folder);
    // The mapping log must not be the list file SRC (argument 1) names.
    const auto* list_file = argv_.size() > 1 ? &argv_[1] : nullptr;
    return std::make_shared<File>(as_bytes(path), mode == Text::append_mode ? File::Mode::append : File::Mode::write,
                                  list_file, settings_.list_from_standard_input, settings_.log_wait);
}

void WindowsHost::close(const Value& file) const {
    const auto& f = as_file(file);
    if (settings_.write.sync && f->mode() != File::Mode::read && !f->closed()) f->sync();
    f->close();
}

Value WindowsHost::open_standard_input() const { return std::make_shared<File>(File::StandardInput{}); }

Value WindowsHost::read_entries(const Value& file) const {
    return std::make_shared<job::ByteList>(as_file(file)->read_entries());
}

void finish_copy(Handle& out, const std::wstring& dst, bool read_only, const std::string& what) {
    if (!out.close()) {
        const DWORD code = GetLastError();
        DeleteFileW(dst.c_str());
        throw_windows_error(what, code);
    }
    // The read-only attribute as shutil.copy gives it on Windows, after the
    // content: set before the close, a copy whose close failed could not be
    // removed. Other attributes are the copy's own, and so are the times
    // unless -p gave it the source's.
    if (read_only && !SetFileAttributesW(dst.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE)) {
        const DWORD code = GetLastError();
        DeleteFileW(dst.c_str());
        throw_windows_error(what, code);
    }
}

bool WindowsHost::copy_new(const Value& from, const Value& to, bool last) {
    const auto& src = as_bytes(from);
    const auto& dst = as_bytes(to);
    const std::string what = "cannot copy " + quote_path(src) + " to " + quote_path(dst);
    const auto fail = [&](DWORD code) { throw_windows_error(what, code); };

    const std::wstring wide_dst = widen(dst, what);
    Handle in;
    const FILE_BASIC_INFO source = open_source(src, what, in);

    // CREATE_NEW: the test that the name is free and the creation are one
    // step.
    Handle out(
        CreateFileW(wide_dst.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) {
        const DWORD code = GetLastError();
        if ((code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) && !last) return false;
        fail(code);
    }
    // A device name ("NUL.x.jpg") opens the device: nothing would be kept.
    if (GetFileType(out.get()) != FILE_TYPE_DISK) {
        out.close();
        throw_not_on_disk(what);
    }

    // From here on the file is ours: a failure removes it again, through
    // the handle, before it is closed. One buffer serves every copy.
    if (!block_) block_ = std::make_unique_for_overwrite<char[]>(kCopyBlock);
    DWORD error = 0;
    std::int64_t copied = 0;
    {
        LARGE_INTEGER size{};
        const common::CopyShown shown(settings_.progress, src, GetFileSizeEx(in.get(), &size) ? size.QuadPart : 0);
        for (;;) {
            const DWORD n = copy_chunk(in.get(), out.get(), block_.get(), kCopyBlock, error);
            if (n == 0) break;
            copied += n;
            if (interrupted()) {
                error = ERROR_OPERATION_ABORTED;
                break;
            }
            shown.advance(copied);
        }
    }
    // What the write options add before the close: the source's access
    // and modification times (zero fields are left as they are); the copy
    // on disk before its mapping line.
    const common::WriteOptions& options = settings_.write;
    if (error == 0 && options.preserve_times) {
        FILE_BASIC_INFO times{};
        times.LastAccessTime = source.LastAccessTime;
        times.LastWriteTime = source.LastWriteTime;
        if (!SetFileInformationByHandle(out.get(), FileBasicInfo, &times, sizeof times)) error = GetLastError();
    }
    if (error == 0 && options.sync && !FlushFileBuffers(out.get())) error = GetLastError();
    if (error != 0) {
        FILE_DISPOSITION_INFO dispose{};
        dispose.DeleteFile = TRUE;
        SetFileInformationByHandle(out.get(), FileDispositionInfo, &dispose, sizeof dispose);
        out.close();
        if (error == ERROR_OPERATION_ABORTED) check_interrupt();
        fail(error);
    }
    in.close();
    finish_copy(out, wide_dst, (source.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0, what);
    count_copy(copied);
    return true;
}

std::vector<std::string> WindowsHost::folders_to_make(const Bytes& p) const {
    check_folder_path(p);
    std::vector<std::string> made;
    plan_dirs(p, false, made);
    return made;
}

void WindowsHost::check_log(const Bytes& p, bool parent_made) const {
    // The log's own checks, by the code that opens it, on a log that is
    // there; a missing one is created in its folder.
    const auto* list_file = argv_.size() > 1 ? &argv_[1] : nullptr;
    try {
        File check(p, File::Mode::check, list_file, settings_.list_from_standard_input);
    } catch (const HostError& e) {
        if (e.kind() != HostError::Kind::system) throw;
        const auto code = static_cast<DWORD>(e.error_number());
        // A run that would wait for another run's log (-a) is not refused.
        if (code == ERROR_SHARING_VIOLATION && settings_.log_wait.wait) return;
        if (code != ERROR_FILE_NOT_FOUND && !(code == ERROR_PATH_NOT_FOUND && parent_made)) throw;
        // A device name opens the device once its folder is there.
        if (names_device(widen(p))) throw_not_on_disk("cannot open " + quote_path(p) + " for writing");
    }
}

std::int64_t WindowsHost::source_size(const Bytes& src, const Bytes& dst) {
    const std::string what = "cannot copy " + quote_path(src) + " to " + quote_path(dst);
    const std::wstring wide_dst = widen(dst, what);
    Handle in;
    open_source(src, what, in);
    if (names_device(wide_dst)) throw_not_on_disk(what);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(in.get(), &size)) throw_windows_error(what, GetLastError());
    return size.QuadPart;
}

bool WindowsHost::on_disk(const Bytes& path) {
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WindowsHost::fail_taken(const Bytes& src, const Bytes& dst) {
    throw_windows_error("cannot copy " + quote_path(src) + " to " + quote_path(dst), ERROR_FILE_EXISTS);
}

std::string WindowsHost::folder_key(std::string_view p) {
    // '/' as '\\', repeated separators as one (but for a UNC path's first
    // two), none at the end but for a root, ASCII letters in one case, "."
    // for the current folder.
    std::string key;
    for (char c : p) {
        if (c == '/') c = '\\';
        c = ascii_lower(c);
        if (c == '\\' && key.size() > 1 && key.back() == '\\') continue;
        key += c;
    }
    while (key.size() > 1 && key.back() == '\\' && key[key.size() - 2] != ':' && key != "\\\\") key.pop_back();
    return key.empty() ? "." : key;
}

std::pair<std::string, std::string> WindowsHost::path_split(const std::string& p) { return nt_path::split(p); }

void WindowsHost::print_line(const Value& line) {
    check_interrupt();
    if (settings_.quiet) return;
    const std::string shown = settings_.output_to_terminal ? common::printable_on_terminal(as_bytes(line))
                                                           : as_bytes(line);
    out_.write(to_crlf(shown + "\n"));
}

}  // namespace varnolt::windows
