// What the command's options change in the native host: which names the
// selection takes, whether a source folder is listed with its subfolders,
// whether progress lines are shown; and what a run did, for its summary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt::native {

struct RunSettings {
    // The name endings taken instead of the run's own ".jpg"; empty: ".jpg".
    std::vector<std::string> extensions;
    // Endings match in any ASCII letter case.
    bool ignore_case = false;
    // A source folder is listed with all its subfolders.
    bool recursive = false;
    // No progress lines.
    bool quiet = false;

    // Whether the selection takes a name (or list-file path) ending so.
    bool takes(std::string_view name) const;
};

// What a run copied so far.
struct RunStats {
    std::int64_t copied = 0;
    std::int64_t bytes = 0;
};

}  // namespace varnolt::native
