// What the suites of the run with the command's inputs share: a fixture
// that runs the job on the in-memory host with scripted UUIDs, and the
// mapping log read back.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "job/driver.hpp"
#include "tests/common/memory_host.hpp"
#include "tests/common/support.hpp"

namespace varnolt::test {

// One mapping line read back: the name (its padding dropped) and the copy.
struct Mapped {
    std::string name;
    std::string copy;
    bool operator==(const Mapped&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Mapped& m) { return os << m.name << " -> " << m.copy; }

inline std::vector<Mapped> mapped(const std::string& log) {
    std::vector<Mapped> out;
    for (const auto& line : lines_of(log)) {
        const auto arrow = line.rfind(" -> ");
        std::string name = line.substr(0, arrow);
        while (name.size() > 1 && name.back() == ' ') name.pop_back();
        out.push_back({name, line.substr(arrow + 4)});
    }
    return out;
}

// Runs of the job with inputs on one in-memory host, run after run.
class MemoryRun : public ::testing::Test {
protected:
    MemoryRun() : host_({"varnolt"}, uuids_) {}

    // Runs with `args` after the program name; the failure, if any.
    std::optional<job::RunFailure> run(const job::Inputs& in, std::vector<std::string> args) {
        args.insert(args.begin(), "varnolt");
        host_.start(args);
        outcome_ = {};
        // The images skipped named, as a dry run's account has them.
        outcome_.list_skipped = true;
        told_.clear();
        outcome_.on_failure = [&](const job::RunFailure& f) {
            try {
                f.rethrow_error();
            } catch (const std::exception& e) {
                told_.push_back(std::to_string(f.line()) + ": " + e.what());
            }
        };
        try {
            job::run(host_, in, outcome_);
        } catch (const job::RunFailure& failure) {
            return failure;
        }
        return std::nullopt;
    }
    void run_ok(const job::Inputs& in, std::vector<std::string> args) {
        if (const auto failure = run(in, std::move(args))) FAIL() << "run failed at line " << failure->line();
    }

    ScriptedUuids uuids_;
    MemoryHost host_;
    job::Outcome outcome_;
    // The failures the run told with --keep-going: "LINE: MESSAGE".
    std::vector<std::string> told_;
};

}  // namespace varnolt::test
