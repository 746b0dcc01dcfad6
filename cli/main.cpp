// The varnolt command: the renaming run on the native host.
//
//   varnolt [OPTION]... SRC DST [PREFIX]
//
// Progress lines go to standard output; when a step fails, one message on
// standard error names the step's line and the reason, and the exit status
// is 1. A usage error (an unknown option, a missing or extra operand) says
// so and exits with status 2, touching nothing. SIGINT, SIGTERM and SIGHUP end
// the run at its next safe point, through the same failure path, and the
// process then ends by that signal (status 128 + its number in a shell).
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/meter.hpp"
#include "cli/options.hpp"
#include "cli/run.hpp"
#include "cli/streams.hpp"
#include "host/native/dry_run_host.hpp"
#include "host/native/interrupt.hpp"
#include "host/native/native_host.hpp"

namespace {

void print(std::FILE* to, const std::string& text) { std::fputs(text.c_str(), to); }

// The --help or --version text on standard output: status 0, or 1 after
// "varnolt: write error: REASON" when it cannot be written whole.
int print_text(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            print(stderr, std::string("varnolt: write error: ") + std::strerror(n < 0 ? errno : EIO) + "\n");
            return 1;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// True when standard output is a regular file: writing to it cannot wait on
// a reader.
bool stdout_is_regular_file() {
    struct stat st;
    return ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace varnolt;
    // Large blocks (a run's lists as they grow, the log read back) come
    // from the system and go back to it when freed, so that the memory a
    // run holds is what its data needs, not the most it ever held.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Before anything is opened: a closed descriptor 0, 1 or 2 would be
    // taken by the first file the run opens.
    bool stdout_was_closed = false;
    if (!cli::open_standard_streams(stdout_was_closed)) {
        print(stderr, "varnolt: cannot open '/dev/null' for a closed standard stream\n");
        return 1;
    }
    const cli::ParseResult parsed = cli::parse_options(argc, argv);
    const cli::Options& options = parsed.options;
    // Whether the command was started with SIGPIPE at its default action,
    // which ends it once the reader of its standard output has gone.
    struct sigaction pipe_action {};
    const bool pipe_ends_it = ::sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler == SIG_DFL;
    const bool to_terminal = ::isatty(STDOUT_FILENO) == 1;
    // A standard output that was closed fails at the first progress line,
    // as a full one does, rather than at the end.
    native::Writer out(STDOUT_FILENO, "standard output", to_terminal || stdout_was_closed || options.line_buffered);
    cli::Console console{
        out,
        [](const std::string& text) { print(stderr, text); },
        [&out](const std::string& text) { out.write(text); },
        ::isatty(STDERR_FILENO) == 1,
        stdout_is_regular_file,
        [](const common::HostError& e) {
            native::interrupt::end_by_signal(e.signal_number());
            return 128 + e.signal_number();
        },
    };
    console.output_is_terminal = to_terminal;
    // The reader of standard output has gone (varnolt ... | head -1): the
    // run has stopped after that image's copy and mapping line; the process
    // ends quietly by SIGPIPE, as GNU tools do, unless it was started with
    // SIGPIPE ignored, when it says so as for any failing step.
    console.reader_gone = [pipe_ends_it](const common::HostError& e) {
        if (!pipe_ends_it || e.error_number() != EPIPE) return -1;
        native::interrupt::end_by_signal(SIGPIPE);
        return 128 + SIGPIPE;
    };

    // The meter of long copies, on a terminal only.
    struct winsize size {};
    cli::Meter meter([](const std::string& text) { print(stderr, text); },
                     ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 80);
    if (console.error_is_terminal) console.meter = &meter;

    if (!parsed.error.empty()) return cli::usage_error(console, parsed.error);
    if (options.help) return print_text(std::string(cli::kUsage) + cli::kHelp);
    if (options.version) return print_text(cli::kVersion);

    // A reader that goes away turns into a write error that ends the run
    // at its progress step, instead of a signal that kills it mid-way.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a file-size limit (ulimit -f): the write that passes it fails
    // with EFBIG at its step, and a partial copy is removed.
    std::signal(SIGXFSZ, SIG_IGN);
    native::interrupt::install();

    // The run sees the operands where the module sees sys.argv[1:].
    std::vector<std::string> args{argc > 0 ? argv[0] : "varnolt"};
    args.insert(args.end(), options.operands.begin(), options.operands.end());

    // The run as the options ask, on the native host or on its dry run.
    common::ClockUuidSource uuids;
    return cli::run_as_asked<native::NativeHost, native::DryRunHost>(options, args, uuids, out, console);
}
