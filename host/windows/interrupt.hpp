// Ctrl-C and Ctrl-Break: a handler that only raises a flag, which the host
// checks between the chunks of a copy and before each output line, so that
// the run ends through its failure path with the log complete.
#pragma once

#include <string>

namespace varnolt::windows {

// Installs the console control handler for Ctrl-C and Ctrl-Break.
void install_interrupt_handler();
// Raises the flag, as the handler does.
void request_interrupt() noexcept;
// Lowers it again (for tests).
void clear_interrupt() noexcept;
bool interrupted() noexcept;
// When the flag is up, throws the host's error "<what>: interrupted" with
// the code ERROR_OPERATION_ABORTED.
void check_interrupt(const std::string& what);

}  // namespace varnolt::windows
