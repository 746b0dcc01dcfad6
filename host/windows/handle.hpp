// Win32 handles that are closed when they go out of scope.
#pragma once

#include <windows.h>

#include <utility>

namespace varnolt::windows {

// A kernel object handle (CreateFileW); INVALID_HANDLE_VALUE when empty.
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) noexcept : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const noexcept { return h_; }
    bool valid() const noexcept { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    // Closes what it holds and takes `h`.
    void reset(HANDLE h) noexcept {
        close();
        h_ = h;
    }
    // Gives the handle up to the caller, who closes it.
    HANDLE release() noexcept { return std::exchange(h_, INVALID_HANDLE_VALUE); }
    // Closes now; false when CloseHandle fails. Closing twice does nothing.
    bool close() noexcept {
        if (!valid()) return true;
        return CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE)) != 0;
    }

private:
    HANDLE h_;
};

// A folder search handle (FindFirstFileExW).
class FindHandle {
public:
    explicit FindHandle(HANDLE h) noexcept : h_(h) {}
    ~FindHandle() {
        if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const noexcept { return h_; }

private:
    HANDLE h_;
};

}  // namespace varnolt::windows
