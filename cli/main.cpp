// The varnolt command: the renaming run on the native host.
//
//   varnolt [OPTION]... SRC DST [PREFIX]
//
// Progress lines go to standard output; when a step fails, one message on
// standard error names the step's line and the reason, and the exit status
// is 1. A usage error (an unknown option, too few operands) prints the usage
// and exits with status 2, touching nothing.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "host/native/native_host.hpp"
#include "job/driver.hpp"

namespace {

void print(std::FILE* to, const std::string& text) { std::fputs(text.c_str(), to); }

int usage_error(const std::string& reason) {
    print(stderr, "varnolt: " + reason + "\n" + varnolt::cli::kUsage +
                      "Try 'varnolt --help' for more information.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace varnolt;
    const cli::ParseResult parsed = cli::parse_options(argc, argv);
    if (!parsed.error.empty()) return usage_error(parsed.error);
    const cli::Options& options = parsed.options;
    if (options.help) {
        print(stdout, std::string(cli::kUsage) + cli::kHelp);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (options.version) {
        print(stdout, "varnolt " VARNOLT_VERSION "\n");
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    if (options.ignore_case || !options.extensions.empty() || options.recursive || options.dry_run ||
        options.append || options.quiet) {
        return usage_error("options -i, -e, -r, -n, -a and -q are not built yet");
    }

    // A reader that goes away turns into a write error that ends the run
    // cleanly, instead of a signal that kills it mid-way.
    std::signal(SIGPIPE, SIG_IGN);

    // The run sees the operands where the module sees sys.argv[1:].
    std::vector<std::string> args{argc > 0 ? argv[0] : "varnolt"};
    args.insert(args.end(), options.operands.begin(), options.operands.end());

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
            if (e.kind() == native::HostError::Kind::missing_argument) {
                return usage_error("line " + std::to_string(failure.line()) + ": " + e.what());
            }
            print(stderr, where + e.what() + "\n");
        } catch (const std::exception& e) {
            print(stderr, where + e.what() + "\n");
        } catch (...) {
            print(stderr, where + "unknown error\n");
        }
        return 1;
    }
}
