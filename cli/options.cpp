#include "options.hpp"

#include <getopt.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/common/error.hpp"

namespace varnolt::cli {

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be private to this file. It ends with a newline because callers append text
// directly.
const char* const kUsage = "Usage: varnolt [OPTION]... SRC DST [PREFIX]\n";

const char* const kHelp =
    "Copy the JPEG images of a folder, or of a list file, into a destination\n"
    "folder under short unique names, and record which old name became which.\n"
    "\n"
    "  SRC     a folder whose entries ending in \".jpg\" are copied, or an existing\n"
    "          file that lists one image path per line; \"-\" reads that list\n"
    "          from standard input\n"
    "  DST     the destination folder, created when missing\n"
    "  PREFIX  text put in front of every new name and of \"rename.txt\"\n"
    "\n"
    "Each copy is named PREFIX + 8 hexadecimal digits + the extension; the\n"
    "mapping log DST/PREFIXrename.txt holds one line per copy and standard output\n"
    "one progress line per copy. When standard error is a terminal, a summary\n"
    "line ends the run.\n"
    "\n"
    "Options:\n"
    "  -i, --ignore-case  take extensions in any ASCII letter case (.JPG, .Jpg)\n"
    "  -e, --ext=EXT      take names ending in EXT (.jpeg, or jpeg) instead of .jpg;\n"
    "                     repeatable, or a comma list (-e jpg,jpeg)\n"
    "  -r, --recursive    descend into the subfolders of a source folder (not\n"
    "                     through symbolic links); the mapping log then names\n"
    "                     each image by its path below SRC\n"
    "      --pairs        keep raw+JPEG pairs and sidecars together: the files\n"
    "                     taken from one folder whose names share the part before\n"
    "                     the first dot (in any case with -i) get one new stem,\n"
    "                     each keeping the rest of its name: IMG_0010.JPG and\n"
    "                     IMG_0010.CR2.xmp become trip_0bce1024.JPG and\n"
    "                     trip_0bce1024.CR2.xmp; with -u, a file added later\n"
    "                     gets its group's earlier stem\n"
    "      --hidden       also take the hidden entries of a source folder, whose\n"
    "                     names begin with '.', and with -r enter hidden\n"
    "                     subfolders; left out by default\n"
    "  -n, --dry-run      show what would be copied where, and touch nothing\n"
    "  -a, --append       add to an existing mapping log instead of emptying it,\n"
    "                     after any other run writing to it has finished\n"
    "  -p, --preserve     give each copy its source's modification and access times\n"
    "  -0, --null         entries of a list end in a NUL byte (as find -print0\n"
    "                     writes them) instead of a line end\n"
    "      --sync         have each copy on disk before its mapping line is written,\n"
    "                     and the log and DST's entries on disk before the run ends\n"
    "  -q, --quiet        no progress lines, and no summary\n"
    "      --line-buffered\n"
    "                     write each progress line out as it is made, also to a\n"
    "                     pipe or a file (which otherwise get them in blocks)\n"
    "  -u, --update       skip each image that the mapping log names already and\n"
    "                     whose copy in DST has its size, time and first and last\n"
    "                     64 KiB; copy the rest and add them to the log (implies\n"
    "                     -a and -p): reruns and resumes\n"
    "      --checksum     with -u, compare every byte of an image and its copy\n"
    "      --sort=ORDER   take the images by name (bytes) or by modification time\n"
    "                     (then name), ORDER being 'name' or 'time', folder by\n"
    "                     folder; default: the file system's order\n"
    "      --keep-going   report an image that cannot be copied and go on with the\n"
    "                     next (the exit status is then 1; -u copies it later);\n"
    "                     an interruption, a full or read-only DST and a failing\n"
    "                     mapping log still end the run\n"
    "  -h, --help         display this help and exit\n"
    "  -V, --version      output version information and exit\n"
    "\n"
    "An operand that starts with '-' goes after \"--\" (or is written as ./-x);\n"
    "a file named \"-\" is given as ./-.\n"
    "\n"
    "Examples:\n"
    "  varnolt -i examples/photos out trip_\n"
    "  find examples -name '*.jpg' -print0 | varnolt -0 - out\n"
    "  varnolt -r -i -u --pairs -e jpg,cr2,xmp CARD/DCIM ~/Pictures/trip trip_\n"
    "\n"
    "Exit status: 0 on success, 1 when a step fails (with --keep-going, also\n"
    "when an image failed), 2 for a usage error, 128+N when ended by signal N.\n";

const char* const kVersion = "varnolt " VARNOLT_VERSION
                             "\n"
                             "Copyright (C) 2026 the varnolt authors.\n"
                             "License MIT: the MIT License <https://opensource.org/licenses/MIT>.\n"
                             "This is free software: you are free to change and redistribute it.\n"
                             "There is NO WARRANTY, to the extent permitted by law.\n";

namespace {

// Values of the options that have no short form.
enum : int { kSortOption = 256, kSync, kLineBuffered, kChecksum, kKeepGoing, kPairs, kHidden };

constexpr const char* kShort = ":ie:rnaqup0hV";

constexpr option kLong[] = {
    {"ignore-case", no_argument, nullptr, 'i'},    {"ext", required_argument, nullptr, 'e'},
    {"recursive", no_argument, nullptr, 'r'},      {"dry-run", no_argument, nullptr, 'n'},
    {"pairs", no_argument, nullptr, kPairs},
    {"hidden", no_argument, nullptr, kHidden},
    {"append", no_argument, nullptr, 'a'},         {"quiet", no_argument, nullptr, 'q'},
    {"update", no_argument, nullptr, 'u'},         {"sort", required_argument, nullptr, kSortOption},
    {"preserve", no_argument, nullptr, 'p'},       {"null", no_argument, nullptr, '0'},
    {"sync", no_argument, nullptr, kSync},         {"line-buffered", no_argument, nullptr, kLineBuffered},
    {"checksum", no_argument, nullptr, kChecksum}, {"keep-going", no_argument, nullptr, kKeepGoing},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},        {nullptr, 0, nullptr, 0},
};

// The long option whose value is `val`, or nullptr.
const option* long_option(int val) {
    for (const option* o = kLong; o->name != nullptr; ++o) {
        if (o->val == val) return o;
    }
    return nullptr;
}

// The reason for an unknown or ambiguous long option `given` ("--x" or
// "--x=value"), worded as getopt_long's own.
std::string long_option_error(const std::string& given) {
    const std::string name = given.substr(2, given.find('=') - 2);
    std::string matches;
    int count = 0;
    for (const option* o = kLong; o->name != nullptr; ++o) {
        if (std::string_view(o->name).starts_with(name)) {
            matches += std::string(" '--") + o->name + "'";
            ++count;
        }
    }
    if (count > 1) return "option '--" + name + "' is ambiguous; possibilities:" + matches;
    return "unrecognized option " + common::quote_path(given);
}

// An extension as -e gives it, with or without its dot ("jpeg" is
// ".jpeg"); empty when it is no extension, with the reason in `error`.
std::string extension_of(const std::string& given, std::string& error) {
    if (given.empty() || given == ".") {
        error = "option '--ext' needs an extension, such as .jpeg";
        return {};
    }
    // "-e=jpeg" would otherwise take names ending in ".=jpeg"; a separator
    // can end no file name.
    if (given.find_first_of("=/\\") != std::string::npos) {
        error = "invalid extension " + common::quote_path(given) + ": it may not hold '=', '/' or '\\'";
        return {};
    }
    return given.starts_with('.') ? given : "." + given;
}

// -e's value: one extension or a comma list of them, each as extension_of
// takes it. False, with the reason in `error`, when one of them is none.
bool add_extensions(std::string_view list, std::vector<std::string>& extensions, std::string& error) {
    for (;;) {
        const auto comma = list.find(',');
        std::string ext = extension_of(std::string(list.substr(0, comma)), error);
        if (ext.empty()) return false;
        extensions.push_back(std::move(ext));
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

// The usage error of a wrong number of operands, or empty.
std::string operands_error(const std::vector<std::string>& operands) {
    if (operands.empty()) return "missing operand";
    if (operands.size() == 1) return "missing destination operand after " + common::quote_path(operands[0]);
    if (operands.size() > 3) return "extra operand " + common::quote_path(operands[3]);
    return {};
}

}  // namespace

ParseResult parse_options(int argc, char** argv) {
    ParseResult result;
    Options& o = result.options;
    // getopt keeps its state in globals: start afresh, and report errors
    // ourselves (":" first) so that they fit on one line of our own.
    ::optind = 0;
    ::opterr = 0;
    for (;;) {
        const int c = ::getopt_long(argc, argv, kShort, kLong, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'i': o.ignore_case = true; break;
            case 'e':
                if (!add_extensions(::optarg, o.extensions, result.error)) return result;
                break;
            case 'r': o.recursive = true; break;
            case kPairs: o.pairs = true; break;
            case 'n': o.dry_run = true; break;
            case 'a': o.append = true; break;
            case 'q': o.quiet = true; break;
            case 'u': o.update = true; break;
            case kSortOption: {
                const std::string_view order = ::optarg;
                if (order == "name") {
                    o.sort = job::Order::name;
                } else if (order == "time") {
                    o.sort = job::Order::time;
                } else {
                    result.error = "invalid argument '" + std::string(order) +
                                   "' for '--sort'; valid arguments are 'name' and 'time'";
                    return result;
                }
                break;
            }
            case 'p': o.preserve = true; break;
            case '0': o.null_entries = true; break;
            case kSync: o.sync = true; break;
            case kChecksum: o.checksum = true; break;
            case kHidden: o.hidden = true; break;
            case kLineBuffered: o.line_buffered = true; break;
            case kKeepGoing: o.keep_going = true; break;
            case 'h':
            case 'V':
                // As in GNU tools, the first of them is done and nothing
                // after it is read.
                (c == 'h' ? o.help : o.version) = true;
                return result;
            case ':': {
                // A missing argument: at the end of the word getopt has
                // just passed, which is the option itself.
                const std::string given = argv[::optind - 1];
                const option* known = long_option(::optopt);
                if (given.starts_with("--") && known != nullptr) {
                    result.error = std::string("option '--") + known->name + "' requires an argument";
                } else {
                    result.error = std::string("option requires an argument -- '") + static_cast<char>(::optopt) + "'";
                }
                return result;
            }
            default: {
                // '?'. getopt sets optopt to 0 for an unknown or ambiguous
                // long option, which is the word it has just passed; to the
                // value of a long option given an argument it does not take;
                // and to the letter of an unknown short one, which may stand
                // inside a cluster of letters ("-xq"), before getopt passes
                // the word.
                const option* known = ::optopt != 0 ? long_option(::optopt) : nullptr;
                if (::optopt == 0) {
                    result.error = long_option_error(argv[::optind - 1]);
                } else if (known != nullptr) {
                    result.error = std::string("option '--") + known->name + "' doesn't allow an argument";
                } else {
                    result.error = std::string("invalid option -- '") + static_cast<char>(::optopt) + "'";
                }
                return result;
            }
        }
    }
    for (int k = ::optind; k < argc; ++k) o.operands.emplace_back(argv[k]);
    if (!o.help && !o.version) result.error = operands_error(o.operands);
    return result;
}

}  // namespace varnolt::cli
