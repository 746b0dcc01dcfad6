// The command's usage line and help text.
#pragma once

namespace varnolt::cli {

// Ends in its own newline because the help output appends kHelp to it directly, with nothing in
// between.
inline constexpr const char* kUsage = "usage: varnolt SRC DST [PREFIX]\n";

// Lines end in a plain \n; the Windows command converts them when printing. The ".jpg" and the 8
// digits restate kDefaultEnding and head8(), so a change there must be made here too.
inline constexpr const char* kHelp =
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
    "one progress line per copy.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

}  // namespace varnolt::cli
