#include "interrupt.hpp"

#include <windows.h>

#include <atomic>

#include "error.hpp"

namespace varnolt::windows {

namespace {

// The event that came first, plus one; 0 for none.
std::atomic<unsigned long> g_event{0};

BOOL WINAPI on_control(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        request_interrupt(event);
        return TRUE;
    }
    return FALSE;  // closing the console or logging off: the default ending
}

}  // namespace

void install_interrupt_handler() { SetConsoleCtrlHandler(on_control, TRUE); }

void request_interrupt(unsigned long event) noexcept {
    unsigned long none = 0;
    g_event.compare_exchange_strong(none, event + 1);
}

void clear_interrupt() noexcept { g_event.store(0); }
bool interrupted() noexcept { return g_event.load() != 0; }

void check_interrupt() {
    if (const unsigned long e = g_event.load()) {
        throw HostError(HostError::Kind::interrupted,
                        e - 1 == CTRL_BREAK_EVENT ? "interrupted by Ctrl-Break" : "interrupted by Ctrl-C",
                        static_cast<int>(ERROR_OPERATION_ABORTED));
    }
}

}  // namespace varnolt::windows
