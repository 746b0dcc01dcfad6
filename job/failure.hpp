// The run failure: the first failing operation's error, unchanged, together
// with the reported line of the step it happened in.
#pragma once

#include <exception>
#include <utility>

namespace varnolt::job {

class RunFailure {
public:
    RunFailure(int line, std::exception_ptr error) : line_(line), error_(std::move(error)) {}

    // Reported line of the failing step.
    int line() const { return line_; }
    // The host's error as the failing operation raised it.
    const std::exception_ptr& error() const { return error_; }
    [[noreturn]] void rethrow_error() const { std::rethrow_exception(error_); }

private:
    int line_;
    std::exception_ptr error_;
};

// Runs one step of the run. An error raised inside becomes a RunFailure that
// carries it with the step's reported line; a RunFailure from an inner step
// passes through as it is, so the innermost line is the one reported.
template <class F>
decltype(auto) at(int line, F&& step) {
    try {
        return std::forward<F>(step)();
    } catch (const RunFailure&) {
        throw;
    } catch (...) {
        throw RunFailure(line, std::current_exception());
    }
}

}  // namespace varnolt::job
