// The command's options, parsed with getopt_long in the GNU way: options and
// operands in any order, "--" ends the options, and an operand that starts
// with "-" is given after "--" (or as "./-x").
#pragma once

#include <string>
#include <vector>

namespace varnolt::cli {

struct Options {
    bool help = false;
    bool version = false;
    // -i: extensions match in any letter case.
    bool ignore_case = false;
    // -e, repeatable, each a comma list: the extensions taken instead of
    // ".jpg".
    std::vector<std::string> extensions;
    // -r: descend into subfolders in folder mode.
    bool recursive = false;
    // -n: show what a run would do and touch nothing.
    bool dry_run = false;
    // -a: add to an existing mapping log instead of emptying it.
    bool append = false;
    // -q: no progress lines.
    bool quiet = false;
    // -u: skip images whose copy the mapping log names already; implies -a.
    bool update = false;
    // --sort: "name" or "time"; empty: the file system's order.
    std::string sort;
    // SRC, DST and PREFIX, as given.
    std::vector<std::string> operands;
};

struct ParseResult {
    Options options;
    // Empty on success; otherwise the one-line reason, for a usage error.
    std::string error;
};

ParseResult parse_options(int argc, char** argv);

// The usage line and the whole --help text.
extern const char* const kUsage;
extern const char* const kHelp;

}  // namespace varnolt::cli
