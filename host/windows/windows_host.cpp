#include "windows_host.hpp"

#include <windows.h>

#include <optional>
#include <tuple>

#include "copy_chunk.hpp"
#include "handle.hpp"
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

// The interpreter's os.stat on Windows: opens the path itself (so a symbolic
// link or junction is followed), and falls back to the folder entry's
// attributes when the file cannot be opened for that. nullopt when nothing
// is there or the path cannot name a file.
std::optional<Stat> stat_path(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::wstring wide;
    try {
        wide = widen(path);
    } catch (const HostError&) {
        return std::nullopt;
    }
    Handle h(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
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

// One folder, created as os.mkdir does.
void make_dir(const std::string& path, bool exist_ok) {
    const std::wstring wide = widen(path, "cannot create folder " + quote_path(path));
    if (CreateDirectoryW(wide.c_str(), nullptr)) return;
    const DWORD code = GetLastError();
    if (exist_ok && code == ERROR_ALREADY_EXISTS) return;
    throw_windows_error("cannot create folder " + quote_path(path), code);
}

// The interpreter's os.makedirs: the missing parents first, by the path
// rules, then the folder itself.
void make_dirs(const std::string& path, bool exist_ok) {
    auto [head, tail] = nt_path::split(path);
    if (tail.empty()) std::tie(head, tail) = nt_path::split(head);
    if (!head.empty() && !tail.empty() && !stat_path(head)) {
        // A parent that appears meanwhile is as good as one made here.
        make_dirs(head, true);
        // "C:foo\." and the like: nothing is left to make after the parent.
        if (tail == ".") return;
    }
    make_dir(path, exist_ok);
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

// The folders make_dirs(path, exist_ok) would create, parents first, or
// the error it would meet first.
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
        if (!exist_ok) throw_windows_error(what, ERROR_ALREADY_EXISTS);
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
    ns_.bind(n, std::move(v));
}

bool WindowsHost::exists(const Value& path) const { return stat_path(as_bytes(path)).has_value(); }

bool WindowsHost::isfile(const Value& path) const {
    const auto st = stat_path(as_bytes(path));
    return st && st->disk && (st->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void WindowsHost::makedirs(const Value& path) const {
    const auto& p = as_bytes(path);
    check_folder_path(p);
    make_dirs(p, false);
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
    auto names = std::make_shared<std::vector<std::string>>();
    for (auto& entry : list_folder(as_bytes(path))) names->push_back(std::move(entry.name));
    return names;
}

Value WindowsHost::listdir_tree(const Value& path) const {
    return std::make_shared<std::vector<std::string>>(common::list_tree(
        as_bytes(path), '\\', list_folder,
        [](const std::string& a, const std::string& b) { return nt_path::join(a, b); }));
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

std::vector<bool> WindowsHost::same_contents(const std::vector<std::pair<Value, Value>>& pairs) const {
    std::vector<bool> same;
    same.reserve(pairs.size());
    for (const auto& [source, copy] : pairs) same.push_back(same_content(source, copy));
    return same;
}

bool WindowsHost::same_content(const Value& source, const Value& copy) const {
    const auto open = [](const std::string& p, Handle& h, BY_HANDLE_FILE_INFORMATION& info) {
        if (p.empty() || p.find('\0') != std::string::npos) return false;
        std::wstring wide;
        try {
            wide = widen(p);
        } catch (const HostError&) {
            return false;
        }
        h.reset(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        return h.valid() && GetFileType(h.get()) == FILE_TYPE_DISK && GetFileInformationByHandle(h.get(), &info) &&
               (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    };
    Handle a, b;
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!open(as_bytes(source), a, ia) || !open(as_bytes(copy), b, ib)) return false;
    if (ia.nFileSizeHigh != ib.nFileSizeHigh || ia.nFileSizeLow != ib.nFileSizeLow) return false;
    std::string ba(1 << 18, '\0'), bb(1 << 18, '\0');
    // Reads a block whole, fewer bytes only at the end.
    const auto read = [](HANDLE h, std::string& block, DWORD& got) {
        got = 0;
        while (got < block.size()) {
            DWORD n = 0;
            if (!ReadFile(h, block.data() + got, static_cast<DWORD>(block.size()) - got, &n, nullptr)) return false;
            if (n == 0) break;
            got += n;
        }
        return true;
    };
    for (;;) {
        check_interrupt();
        DWORD na = 0, nb = 0;
        if (!read(a.get(), ba, na) || !read(b.get(), bb, nb) || na != nb) return false;
        if (na == 0) return true;
        if (ba.compare(0, na, bb, 0, nb) != 0) return false;
    }
}

Value WindowsHost::open(const Value& path, Text mode) const {
    if (mode == Text::read_mode) return std::make_shared<File>(as_bytes(path), File::Mode::read);
    // The mapping log must not be the list file the source names.
    const Value* source = ns_.find(Name::from_dir);
    const auto* list_file = source ? std::get_if<Bytes>(source) : nullptr;
    return std::make_shared<File>(as_bytes(path), mode == Text::append_mode ? File::Mode::append : File::Mode::write,
                                  list_file, settings_.list_from_standard_input);
}

void WindowsHost::close(const Value& file) const {
    const auto& f = as_file(file);
    if (settings_.write.sync && is_log(f) && !f->closed()) f->sync();
    f->close();
}

Value WindowsHost::open_standard_input() const { return std::make_shared<File>(File::StandardInput{}); }

Value WindowsHost::read_entries(const Value& file) const {
    return std::make_shared<std::vector<std::string>>(as_file(file)->read_entries());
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
    Handle out(CreateFileW(wide_dst.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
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
    for (;;) {
        const DWORD n = copy_chunk(in.get(), out.get(), block_.get(), kCopyBlock, error);
        if (n == 0) break;
        copied += n;
        if (interrupted()) {
            error = ERROR_OPERATION_ABORTED;
            break;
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
    const Value* source = ns_.find(Name::from_dir);
    const auto* list_file = source ? std::get_if<Bytes>(source) : nullptr;
    try {
        File check(p, File::Mode::check, list_file);
    } catch (const HostError& e) {
        if (e.kind() != HostError::Kind::system) throw;
        const auto code = static_cast<DWORD>(e.error_number());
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

bool WindowsHost::on_disk(const Bytes& path) { return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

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
    const std::string shown = settings_.output_to_terminal ? common::printable_on_terminal(as_bytes(line)) : as_bytes(line);
    out_.write(to_crlf(shown + "\n"));
}

}  // namespace varnolt::windows
