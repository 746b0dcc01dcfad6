/*
 * Turns argv into an Options value or a one-line error. parse_options walks the arguments with
 * getopt_long, passes the values of -e to add_extensions and returns at the first mistake, so
 * beside a non-empty error the options are those read so far and the operands are still empty;
 * callers test the error first. How many operands there are is not checked here. getopt keeps its
 * position in process-wide variables and may reorder argv, so calls must not overlap.
 */
#include "options.hpp"

#include <getopt.h>

#include <string>
#include <string_view>
#include <vector>

namespace varnolt::cli {

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be private to this file. It ends with a newline because callers append text
// directly.
const char* const kUsage = "Usage: varnolt [OPTION]... SRC DST [PREFIX]\n";

// Printed right after kUsage, so it does not repeat that line. A new option needs its text here,
// an entry in kLong and, if it has a letter, a place in the getopt string.
const char* const kHelp =
    "Copy the JPEG images of a folder, or of a list file, into a destination\n"
    "folder under short unique names, and record which old name became which.\n"
    "\n"
    "  SRC     a folder whose entries ending in \".jpg\" are copied, or an existing\n"
    "          file that lists one image path per line\n"
    "  DST     the destination folder, created when missing\n"
    "  PREFIX  text put in front of every new name and of \"rename.txt\"\n"
    "\n"
    "Each copy is named PREFIX + 8 hexadecimal digits + the extension; the\n"
    "mapping log DST/PREFIXrename.txt holds one line per copy and standard output\n"
    "one progress line per copy. When standard error is a terminal, a summary\n"
    "line ends the run.\n"
    "\n"
    "Options:\n"
    "  -i, --ignore-case  take extensions in any letter case (.JPG, .Jpg)\n"
    "  -e, --ext=EXT      take names ending in EXT (.jpeg, or jpeg) instead of .jpg;\n"
    "                     repeatable, or a comma list (-e jpg,jpeg)\n"
    "  -r, --recursive    descend into the subfolders of a source folder (not\n"
    "                     through symbolic links); the mapping log then names\n"
    "                     each image by its path below SRC\n"
    "  -n, --dry-run      show what would be copied where, and touch nothing\n"
    "  -a, --append       add to an existing mapping log instead of emptying it\n"
    "  -q, --quiet        no progress lines, and no summary\n"
    "  -u, --update       skip each image that the mapping log names already and\n"
    "                     whose copy in DST has its bytes; copy the rest and add\n"
    "                     them to the log (implies -a): reruns and resumes\n"
    "      --sort=ORDER   take the images by name (bytes) or by modification time\n"
    "                     (then name), ORDER being 'name' or 'time', folder by\n"
    "                     folder; default: the file system's order\n"
    "  -h, --help         display this help and exit\n"
    "  -V, --version      output version information and exit\n"
    "\n"
    "An operand that starts with '-' goes after \"--\" (or is written as ./-x).\n"
    "\n"
    "Exit status: 0 on success, 1 when a step fails, 2 for a usage error,\n"
    "128+N when ended by signal N.\n";

namespace {

// The option value of a long option without a short one.
constexpr int kSortOption = 256;

// -e's value: one extension or a comma list of them, each with or without
// its dot ("jpeg" is ".jpeg"). False when one of them is empty.
bool add_extensions(std::string_view list, std::vector<std::string>& extensions) {
    for (;;) {
        // Without a comma the position is npos, and substr then takes the whole rest: "jpg,.jpeg"
        // yields ".jpg" and then ".jpeg".
        const auto comma = list.find(',');
        std::string ext(list.substr(0, comma));
        // Also catches a trailing or doubled comma: "jpg," leaves an empty second item. Items
        // before it have been appended by then, which does no harm since the caller gives up with
        // an error.
        if (ext.empty() || ext == ".") return false;
        if (!ext.starts_with('.')) ext.insert(0, 1, '.');
        extensions.push_back(std::move(ext));
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace

ParseResult parse_options(int argc, char** argv) {
    // Null flag pointers make getopt_long return the last field, so long and short forms share a
    // case below. The names start with different letters, so --q works for --quiet; a new name
    // sharing a first letter would make that abbreviation ambiguous. The zero entry ends the
    // table.
    static const option kLong[] = {
        {"ignore-case", no_argument, nullptr, 'i'},
        {"ext", required_argument, nullptr, 'e'},
        {"recursive", no_argument, nullptr, 'r'},
        {"dry-run", no_argument, nullptr, 'n'},
        {"append", no_argument, nullptr, 'a'},
        {"quiet", no_argument, nullptr, 'q'},
        {"update", no_argument, nullptr, 'u'},
        {"sort", required_argument, nullptr, kSortOption},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    ParseResult result;
    Options& o = result.options;
    // getopt keeps its state in globals: start afresh, and report errors
    // ourselves (":" first) so that they fit on one line of our own.
    ::optind = 0;
    ::opterr = 0;
    for (;;) {
        const int c = ::getopt_long(argc, argv, ":ie:rnaquhV", kLong, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'i': o.ignore_case = true; break;
            case 'e':
                // Repeated -e options add to the same list, so -e jpg -e png equals -e jpg,png.
                if (!add_extensions(::optarg, o.extensions)) {
                    result.error = "option '--ext' needs an extension, such as .jpeg";
                    return result;
                }
                break;
            case 'r': o.recursive = true; break;
            case 'n': o.dry_run = true; break;
            case 'a': o.append = true; break;
            case 'q': o.quiet = true; break;
            // The implied -a is not set here; inputs_of() combines the two flags.
            case 'u': o.update = true; break;
            // 256 lies above the character codes of the short options, so it cannot collide with
            // one.
            case kSortOption:
                o.sort = ::optarg;
                // An empty value is refused too, which keeps an empty sort meaning that the option
                // was not given. When --sort is repeated, the last one counts.
                if (o.sort != "name" && o.sort != "time") {
                    result.error = "invalid argument '" + o.sort + "' for '--sort'; valid arguments are 'name' and 'time'";
                    return result;
                }
                break;
            // Parsing goes on after -h and -V, so a later mistake still sets the error, and main
            // reports that before any help.
            case 'h': o.help = true; break;
            case 'V': o.version = true; break;
            case ':':
                // An argument can be missing only at the end of the line, where getopt has already
                // stepped past the option, so the option is the element before optind.
                result.error = std::string("option '") + argv[::optind - 1] + "' requires an argument";
                return result;
            default:
                // '?': an unknown option, or a long option given an argument
                // it does not take.
                const std::string given = argv[::optind - 1];
                if (!given.starts_with("--")) {
                    // optopt holds the rejected letter, which names it alone even when it came in
                    // a group such as -ix.
                    result.error = std::string("invalid option -- '") + static_cast<char>(::optopt) + "'";
                } else if (given.find('=') != std::string::npos && ::optopt != 0) {
                    // getopt_long sets optopt to the option's value when a known option got an
                    // unwanted argument, and to 0 for an unknown name. So --quiet=yes lands here,
                    // while --foo=1 is reported as unrecognized.
                    result.error = "option '" + given.substr(0, given.find('=')) + "' doesn't allow an argument";
                } else {
                    result.error = "unrecognized option '" + given + "'";
                }
                return result;
        }
    }
    // GNU getopt_long has moved the operands behind the options by now, so they run from optind to
    // the end in their given order.
    for (int k = ::optind; k < argc; ++k) o.operands.emplace_back(argv[k]);
    return result;
}

}  // namespace varnolt::cli
