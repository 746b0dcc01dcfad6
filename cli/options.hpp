// The command's options, parsed with getopt_long in the GNU way: options and
// operands in any order, "--" ends the options, and an operand that starts
// with "-" is given after "--" (or as "./-x").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "job/inputs.hpp"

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
    // --hidden: take a source folder's entries whose names begin with "."
    // (with -r, enter such subfolders too).
    bool hidden = false;
    // -n: show what a run would do and touch nothing.
    bool dry_run = false;
    // -a: add to an existing mapping log instead of emptying it.
    bool append = false;
    // -q: no progress lines.
    bool quiet = false;
    // -u: skip images whose copy the mapping log names already; implies -a
    // and -p.
    bool update = false;
    // --checksum: -u compares every byte.
    bool checksum = false;
    // --sort=name or --sort=time; without it the file system's order.
    job::Order sort = job::Order::listing;
    // -p: each copy keeps its source's modification and access times.
    bool preserve = false;
    // --pairs: files of one folder that share a stem get one new stem.
    bool pairs = false;
    // -0: the entries of a list end in a NUL byte instead of a line end.
    bool null_entries = false;
    // --sync: the copies and the log reach stable storage before the run
    // ends with status 0.
    bool sync = false;
    // --line-buffered: standard output is flushed at every line end, also
    // when it is no terminal, for a program that reads the progress lines.
    bool line_buffered = false;
    // --keep-going: an image that fails is reported and left out, and the
    // run goes on with the next; the exit status is then 1.
    bool keep_going = false;
    // SRC, DST and PREFIX, as given.
    std::vector<std::string> operands;
};

struct ParseResult {
    Options options;
    // Empty on success; otherwise the one-line reason, for a usage error.
    std::string error;
};

// The options and operands of argv[1..argc-1]. Unless --help or --version
// is given, there must be two or three operands. The first of --help and
// --version ends the parsing, as in GNU tools: what follows it is not read.
ParseResult parse_options(int argc, char** argv);

// "-" as SRC: the list is read from standard input.
inline constexpr std::string_view kStandardInput = "-";

// The usage line and the whole --help text.
extern const char* const kUsage;
extern const char* const kHelp;
// The --version text.
extern const char* const kVersion;

}  // namespace varnolt::cli
