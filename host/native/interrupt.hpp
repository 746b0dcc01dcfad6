// Signals that end a run: SIGINT, SIGTERM and SIGHUP only set a flag. The
// host looks at it at safe points (between steps, between the chunks of a
// copy, when a blocking call was interrupted) and then throws an
// "interrupted" error, so the run ends through its failure path: the copy
// in flight is removed and the mapping log is closed with one line per copy.
#pragma once

namespace varnolt::native::interrupt {

// Installs the flag-setting handler for SIGINT, SIGTERM and SIGHUP, except
// for a signal the process was started with ignored (nohup, background
// jobs), which stays ignored. Blocking calls are not restarted after the
// handler, so a write to a stalled pipe returns and the flag is seen.
void install();

// The number of the first signal received, or 0.
int pending() noexcept;

// Throws the host's "interrupted" error when a signal was received.
void check();

// The signal's name, "SIGINT" for SIGINT.
const char* signal_name(int signal_number) noexcept;

// Ends the process as that signal would, after the run's own clean-up, so
// that a shell sees status 128 + the signal's number; returns only if the
// signal does not end the process.
void end_by_signal(int signal_number) noexcept;

// Clears the flag (for tests that run several runs in one process).
void reset() noexcept;

}  // namespace varnolt::native::interrupt
