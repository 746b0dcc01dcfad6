/*
 * The handler stores the signal's number in one flag, which pending() and check() read; until
 * reset() clears it, each further check() throws again.
 */
#include "interrupt.hpp"

#include <signal.h>

#include <csignal>
#include <string>

#include "error.hpp"

namespace varnolt::native::interrupt {

namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void on_signal(int signal_number) {
    // The first signal wins: SIGINT followed by SIGTERM is still reported as SIGINT.
    if (received == 0) received = signal_number;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void install() {
    for (const int s : kSignals) {
        struct sigaction old {};
        // With a null new action, sigaction only reports the current one.
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = on_signal;
        ::sigemptyset(&act.sa_mask);
        act.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR
        ::sigaction(s, &act, nullptr);
    }
}

int pending() noexcept { return received; }

void check() {
    if (const int s = received) {
        throw HostError(HostError::Kind::interrupted, std::string("interrupted by ") + signal_name(s), 0, s);
    }
}

const char* signal_name(int signal_number) noexcept {
    switch (signal_number) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "signal";
    }
}

void end_by_signal(int signal_number) noexcept {
    struct sigaction act {};
    // With on_signal still installed, raise() would only reach the flag and the process would go
    // on.
    act.sa_handler = SIG_DFL;
    ::sigemptyset(&act.sa_mask);
    ::sigaction(signal_number, &act, nullptr);
    // A signal blocked in the mask would stay pending after raise() instead of ending the process.
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal_number);
}

void reset() noexcept { received = 0; }

}  // namespace varnolt::native::interrupt
