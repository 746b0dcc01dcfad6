// The floor of what copying a folder's images costs on Windows: every
// "*.jpg" of SRC copied into the existing folder DST under its own name,
// each with an exclusive create (CREATE_NEW) and a ReadFile/WriteFile loop,
// nothing else (no output, no log, no attributes).
//
//   min_copy SRC DST
//
// Exit status 0, or 1 with a message naming the file and the system's code.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int fail(const wchar_t* what, const std::wstring& path) {
    std::fwprintf(stderr, L"min_copy: %ls %ls: error %lu\n", what, path.c_str(), GetLastError());
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fwprintf(stderr, L"usage: min_copy SRC DST\n");
        return 2;
    }
    const std::wstring src = argv[1], dst = argv[2];
    static char block[1 << 16];
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((src + L"\\*.jpg").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : fail(L"cannot list", src);
    int status = 0;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::wstring from = src + L"\\" + entry.cFileName, to = dst + L"\\" + entry.cFileName;
        const HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (in == INVALID_HANDLE_VALUE) {
            status = fail(L"cannot open", from);
            break;
        }
        const HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                       nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            CloseHandle(in);
            status = fail(L"cannot create", to);
            break;
        }
        for (;;) {
            DWORD n = 0, wrote = 0;
            if (!ReadFile(in, block, sizeof block, &n, nullptr)) {
                status = fail(L"cannot read", from);
                break;
            }
            if (n == 0) break;
            if (!WriteFile(out, block, n, &wrote, nullptr) || wrote != n) {
                status = fail(L"cannot write", to);
                break;
            }
        }
        CloseHandle(in);
        if (!CloseHandle(out) && status == 0) status = fail(L"cannot close", to);
    } while (status == 0 && FindNextFileW(find, &entry));
    FindClose(find);
    return status;
}
