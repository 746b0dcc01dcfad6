#include "support.hpp"

#include <algorithm>
#include <stdexcept>

#include "host/windows/handle.hpp"
#include "host/windows/text.hpp"

namespace varnolt::test {

namespace {

using windows::Handle;
using windows::narrow;
using windows::widen;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": error " + std::to_string(GetLastError()));
}

// Deletes depth first, since RemoveDirectoryW accepts only an empty folder. Results are ignored,
// so an entry that can't be deleted stays behind, along with the folders above it.
void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // In a do-while loop, continue jumps to the FindNextFileW condition, so the search
            // still advances. Without this skip the recursion would re-enter the same folder or
            // climb to its parent.
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_tree(child);
            } else {
                // DeleteFileW refuses read-only files, so the attribute is cleared first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

// One argument quoted for the C runtime's command-line parser.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument must be quoted as "", or it would vanish from the child's argv.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special to the parser only before a quote. There each one is doubled and
        // one more escapes the quote, so a\"b gets 2*1+1 = 3 backslashes before its quote; before
        // other characters the run is copied unchanged.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

}  // namespace

TempDir::TempDir() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0) fail("GetTempPathW");
    for (unsigned attempt = 0;; ++attempt) {
        // GetTempPathW's result ends with a backslash, so the name is appended directly. If the
        // folder exists already, the next attempt number gives a new name; any other error throws.
        const std::wstring candidate = std::wstring(base, n) + L"varnolt-test-" +
                                       std::to_wstring(GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt);
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = narrow(candidate);
            break;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) fail("CreateDirectoryW");
    }
}

TempDir::~TempDir() { remove_tree(widen(path_)); }

std::string TempDir::operator/(std::string_view name) const { return path_ + "\\" + std::string(name); }

ScopedCwd::ScopedCwd(const std::string& dir) {
    wchar_t here[32768];
    const DWORD n = GetCurrentDirectoryW(32768, here);
    if (n == 0) fail("GetCurrentDirectoryW");
    previous_.assign(here, n);
    if (!SetCurrentDirectoryW(widen(dir).c_str())) fail("SetCurrentDirectoryW " + dir);
}

ScopedCwd::~ScopedCwd() { SetCurrentDirectoryW(previous_.c_str()); }

void write_file(const std::string& path, std::string_view bytes) {
    const std::wstring wide = widen(path);
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    Handle h(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) fail("create " + path);
    DWORD done = 0;
    if (!bytes.empty() &&
        (!WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) || done != bytes.size())) {
        fail("write " + path);
    }
}

std::string read_file(const std::string& path) {
    Handle h(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr));
    if (!h.valid()) fail("open " + path);
    std::string all;
    char block[8192];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.get(), block, sizeof block, &n, nullptr)) fail("read " + path);
        // A successful read of zero bytes marks the end of the file, so an empty file gives an
        // empty string.
        if (n == 0) break;
        all.append(block, n);
    }
    return all;
}

void make_dir(const std::string& path) {
    if (!CreateDirectoryW(widen(path).c_str(), nullptr)) fail("mkdir " + path);
}

// True for folders as well as files; any failed query counts as false, whereas attributes_of
// throws.
bool exists(const std::string& path) { return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

DWORD attributes_of(const std::string& path) {
    const DWORD a = GetFileAttributesW(widen(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) fail("attributes of " + path);
    return a;
}

void set_attributes(const std::string& path, DWORD attributes) {
    if (!SetFileAttributesW(widen(path).c_str(), attributes)) fail("set attributes of " + path);
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((widen(dir) + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) fail("list " + dir);
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(narrow(name));
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    // Enumeration order depends on the file system. Sorting compares bytes, so "B" comes before
    // "a".
    std::sort(names.begin(), names.end());
    return names;
}

std::string program_dir() {
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    if (n == 0) fail("GetModuleFileNameW");
    std::wstring p(path, n);
    // Cuts before the last separator, so C:\t\a.exe gives C:\t without a trailing backslash.
    return narrow(p.substr(0, p.find_last_of(L"\\/")));
}

namespace {

// A child process started by the tests, with its output captured in files.
struct Child {
    TempDir capture;
    Handle process, thread;
    std::string program;
};

// Starts `argv` in `cwd` into `child`, suspended until its thread is
// resumed when `suspended` is set.
void start_child(Child& child, const std::vector<std::string>& argv, const std::string& cwd, bool no_stdout,
                 std::string_view input, const std::string& input_file, bool suspended) {
    child.program = argv.at(0);
    write_file(child.capture / "in", input);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto open_capture = [&](const char* name) {
        return CreateFileW(widen(child.capture / name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    Handle out(open_capture("out")), err(open_capture("err"));
    Handle in(CreateFileW(widen(input_file.empty() ? child.capture / "in" : input_file).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!out.valid() || !err.valid() || !in.valid()) fail("capture files");

    std::wstring command;
    for (const auto& a : argv) command += (command.empty() ? L"" : L" ") + quoted(widen(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.get();
    si.hStdOutput = no_stdout ? nullptr : out.get();
    si.hStdError = err.get();
    PROCESS_INFORMATION pi{};
    const std::wstring program = widen(argv.at(0));
    // Wine under load now and then fails to start a process at all
    // (ERROR_INTERNAL_ERROR, nothing of it ran): try again a few times.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, suspended ? CREATE_SUSPENDED : 0,
                           nullptr, widen(cwd).c_str(), &si, &pi)) {
            break;
        }
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 5) fail("start " + argv.at(0));
        Sleep(200);
    }
    child.process.reset(pi.hProcess);
    child.thread.reset(pi.hThread);
}

// Waits for `child` (at most 60 s) and gives what it wrote.
Outcome finish_child(Child& child) {
    Outcome o;
    if (WaitForSingleObject(child.process.get(), 60000) != WAIT_OBJECT_0) {
        TerminateProcess(child.process.get(), 999);
        fail("the program did not end within 60 s: " + child.program);
    }
    GetExitCodeProcess(child.process.get(), &o.exit_code);
    child.process.close();
    child.thread.close();
    o.out = read_file(child.capture / "out");
    o.err = read_file(child.capture / "err");
    return o;
}

}  // namespace

Outcome run_process(const std::vector<std::string>& argv, const std::string& cwd, bool no_stdout,
                    std::string_view input, const std::string& input_file) {
    Child child;
    start_child(child, argv, cwd, no_stdout, input, input_file, false);
    return finish_child(child);
}

std::vector<Outcome> run_together(const std::vector<std::vector<std::string>>& argvs, const std::string& cwd) {
    std::vector<Child> children(argvs.size());
    for (std::size_t k = 0; k < argvs.size(); ++k) start_child(children[k], argvs[k], cwd, false, {}, {}, true);
    for (auto& child : children) ResumeThread(child.thread.get());
    std::vector<Outcome> outcomes;
    for (auto& child : children) outcomes.push_back(finish_child(child));
    return outcomes;
}

}  // namespace varnolt::test
