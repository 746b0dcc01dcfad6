// The varnolt command: the renaming run on the native host.
//
//   varnolt SRC DST [PREFIX]
//
// Progress lines go to standard output; when a step fails, one message on
// standard error names the step's line and the reason, and the exit status
// is 1. Too few arguments print the usage and exit with status 2.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/native/native_host.hpp"
#include "job/driver.hpp"

namespace {

constexpr const char* kUsage = "usage: varnolt SRC DST [PREFIX]\n";

constexpr const char* kHelp =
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

void print(std::FILE* to, const std::string& text) { std::fputs(text.c_str(), to); }

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 2 && args[1] == "--help") {
        print(stdout, std::string(kUsage) + "\n" + kHelp);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (args.size() == 2 && args[1] == "--version") {
        print(stdout, "varnolt " VARNOLT_VERSION "\n");
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // A reader that goes away turns into a write error that ends the run
    // cleanly, instead of a signal that kills it mid-way.
    std::signal(SIGPIPE, SIG_IGN);

    using namespace varnolt;
    native::Writer out(STDOUT_FILENO, "standard output", ::isatty(STDOUT_FILENO) == 1);
    native::ClockUuidSource uuids;
    native::NativeHost host(args, uuids, out);
    try {
        job::run(host);
        // Progress lines still buffered belong to the progress step.
        job::at(job::kProgressLine, [&] { out.flush(); });
        return 0;
    } catch (const job::RunFailure& failure) {
        // The progress lines of the images done still go out; when standard
        // output itself failed, the run's error below says so.
        try {
            out.flush();
        } catch (...) {
        }
        const std::string where = "varnolt: line " + std::to_string(failure.line()) + ": ";
        try {
            failure.rethrow_error();
        } catch (const native::HostError& e) {
            print(stderr, where + e.what() + "\n");
            if (e.kind() == native::HostError::Kind::missing_argument) {
                print(stderr, kUsage);
                return 2;
            }
        } catch (const std::exception& e) {
            print(stderr, where + e.what() + "\n");
        } catch (...) {
            print(stderr, where + "unknown error\n");
        }
        return 1;
    }
}
