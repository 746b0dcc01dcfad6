#include "interrupt.hpp"

#include <windows.h>

#include <atomic>

#include "error.hpp"

namespace varnolt::windows {

namespace {

std::atomic<bool> g_interrupted{false};

BOOL WINAPI on_control(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        g_interrupted.store(true);
        return TRUE;
    }
    return FALSE;  // closing the console or logging off: the default ending
}

}  // namespace

void install_interrupt_handler() { SetConsoleCtrlHandler(on_control, TRUE); }
void request_interrupt() noexcept { g_interrupted.store(true); }
void clear_interrupt() noexcept { g_interrupted.store(false); }
bool interrupted() noexcept { return g_interrupted.load(); }

void check_interrupt(const std::string& what) {
    if (interrupted()) {
        throw HostError(HostError::Kind::system, what + ": interrupted", static_cast<int>(ERROR_OPERATION_ABORTED));
    }
}

}  // namespace varnolt::windows
