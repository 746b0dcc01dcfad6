// A run of the job on the native host in a temporary folder, with scripted
// short names and captured progress output; the namespace stays readable
// after the run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/native/native_host.hpp"
#include "job/driver.hpp"
#include "support.hpp"

namespace varnolt::test {

using job::Name;

// What a failed run reported.
struct Failed {
    int line = 0;
    native::HostError::Kind kind = native::HostError::Kind::system;
    int error_number = 0;
    std::string message;
};

class RunTest : public ::testing::Test {
protected:
    // Runs the job with the argument vector {"varnolt", args...}. Progress
    // lines go to a captured file, or to `out_fd` when given.
    std::optional<job::RunFailure> run(std::vector<std::string> args, int out_fd = -1, bool line_buffered = false) {
        args.insert(args.begin(), "varnolt");
        host_.reset();
        uuids_ = std::make_unique<ScriptedUuids>(script);
        out_ = std::make_unique<MemFile>();
        writer_ = std::make_unique<native::Writer>(out_fd >= 0 ? out_fd : out_->fd(), "standard output", line_buffered);
        host_ = std::make_unique<native::NativeHost>(args, *uuids_, *writer_, settings);
        try {
            if (inputs_are_default()) {
                job::run(*host_);
            } else {
                job::Outcome outcome;
                job::run(*host_, inputs, outcome);
            }
        } catch (const job::RunFailure& failure) {
            return failure;
        }
        return std::nullopt;
    }

    // Runs and expects success.
    void run_ok(std::vector<std::string> args) {
        const auto failure = run(std::move(args));
        if (failure) FAIL() << "run failed at line " << failure->line() << ": " << describe(*failure).message;
    }

    static Failed describe(const job::RunFailure& failure) {
        Failed f;
        f.line = failure.line();
        try {
            failure.rethrow_error();
        } catch (const native::HostError& e) {
            f.kind = e.kind();
            f.error_number = e.error_number();
            f.message = e.what();
        } catch (const std::exception& e) {
            f.message = std::string("not a host error: ") + e.what();
        }
        return f;
    }

    // The progress lines written so far.
    std::string progress() {
        writer_->flush();
        return out_->contents();
    }

    const native::Namespace& ns() const { return host_->names(); }
    const native::RunStats& stats() const { return host_->stats(); }
    bool bound(Name n) const { return ns().has(n); }
    const native::Value& value(Name n) const { return ns().at(n); }
    const std::string& bytes(Name n) const { return std::get<native::Bytes>(value(n)); }
    native::Int integer(Name n) const { return std::get<native::Int>(value(n)); }
    std::vector<std::string> list(Name n) const { return std::get<native::List>(value(n))->to_vector(); }
    const native::File& file(Name n) const { return *std::get<native::FileRef>(value(n)); }

    std::string path(std::string_view name) const { return tmp / name; }

    TempDir tmp;
    // The options of the next run: the host's and the run's inputs.
    native::RunSettings settings;
    job::Inputs inputs;
    // time_low values of the UUIDs the next run draws (then 0x70000000, ...).
    std::vector<std::uint32_t> script;

private:
    bool inputs_are_default() const {
        return inputs.extensions.empty() && !inputs.ignore_case && !inputs.recursive &&
               inputs.order == job::Order::listing && !inputs.append && !inputs.update;
    }

    std::unique_ptr<ScriptedUuids> uuids_;
    std::unique_ptr<MemFile> out_;
    std::unique_ptr<native::Writer> writer_;
    std::unique_ptr<native::NativeHost> host_;

protected:
    ScriptedUuids& uuids() { return *uuids_; }
};

}  // namespace varnolt::test
