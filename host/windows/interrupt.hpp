// Ctrl-C and Ctrl-Break: a handler that only raises a flag, which the host
// checks at safe points (each step's end, between the chunks of a copy,
// before each progress line), so that the run ends through its failure path
// with the copy in flight removed and the mapping log complete.
#pragma once

namespace varnolt::windows {

// Installs the console control handler for Ctrl-C and Ctrl-Break.
void install_interrupt_handler();
// Raises the flag as the handler does for `event` (CTRL_C_EVENT or
// CTRL_BREAK_EVENT).
void request_interrupt(unsigned long event = 0) noexcept;
// Lowers it again (for tests).
void clear_interrupt() noexcept;
bool interrupted() noexcept;
// When the flag is up, throws the host's "interrupted by Ctrl-C" (or
// Ctrl-Break) error, of kind interrupted with the code
// ERROR_OPERATION_ABORTED.
void check_interrupt();

}  // namespace varnolt::windows
