// The varnolt command: the renaming run on the native host.
//
//   varnolt [OPTION]... SRC DST [PREFIX]
//
// Progress lines go to standard output; when a step fails, one message on
// standard error names the step's line and the reason, and the exit status
// is 1. A usage error (an unknown option, too few operands) prints the usage
// and exits with status 2, touching nothing. SIGINT, SIGTERM and SIGHUP end
// the run at its next safe point, through the same failure path, and the
// process then ends by that signal (status 128 + its number in a shell).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/nothing_selected.hpp"
#include "cli/options.hpp"
#include "cli/report.hpp"
#include "cli/streams.hpp"
#include "host/native/dry_run_host.hpp"
#include "host/native/interrupt.hpp"
#include "host/native/native_host.hpp"
#include "job/driver.hpp"

namespace {

void print(std::FILE* to, const std::string& text) { std::fputs(text.c_str(), to); }

int usage_error(const std::string& reason) {
    print(stderr, "varnolt: " + reason + "\n" + varnolt::cli::kUsage +
                      "Try 'varnolt --help' for more information.\n");
    return 2;
}

// The warning of a run that selected nothing, from the values the
// selection left in the run namespace.
void warn_if_nothing_selected(const varnolt::native::Namespace& ns, const varnolt::cli::SelectedBy& by) {
    using varnolt::job::Name;
    namespace native = varnolt::native;
    const native::Value* num = ns.find(Name::num);
    if (num == nullptr || std::get<native::Int>(*num) != 0) return;
    const native::Value* lines = ns.find(Name::lines);
    const native::Value* names = lines ? lines : ns.find(Name::names);
    std::vector<std::string> candidates;
    if (names != nullptr) {
        for (auto text : *std::get<native::List>(*names)) {
            if (lines && !text.empty() && text.back() == '\n') text.pop_back();
            candidates.push_back(std::move(text));
        }
    }
    const auto& source = std::get<native::Bytes>(ns.at(Name::from_dir));
    print(stderr, "varnolt: " + varnolt::cli::nothing_selected(by, source, lines != nullptr, candidates) + "\n");
}

// True when standard output is a regular file: writing to it cannot wait on
// a reader.
bool stdout_is_regular_file() {
    struct stat st;
    return ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
}

// Runs the job on `host` and reports its end: 0 after the nothing-selected
// warning and `finished` (what the command adds at the end), or the failing
// step's message and 1 (128 + N after signal N). `view` is the native host
// underneath, whose namespace the warning reads.
template <class Host, class Finished>
int run_command(Host& host, const varnolt::native::NativeHost& view, varnolt::native::Writer& out,
                const varnolt::cli::SelectedBy& by, Finished&& finished) {
    using namespace varnolt;
    try {
        job::run(host);
        // Progress lines still buffered belong to the progress step, and so
        // does what the command adds on standard output.
        job::at(job::kProgressLine, [&] { out.flush(); });
        warn_if_nothing_selected(view.names(), by);
        job::at(job::kProgressLine, [&] {
            finished();
            out.flush();
        });
        return 0;
    } catch (const job::RunFailure& failure) {
        int signal_number = 0;
        try {
            failure.rethrow_error();
        } catch (const native::HostError& e) {
            signal_number = e.signal_number();
        } catch (...) {
        }
        // The progress lines of the images done still go out (after a
        // signal only where that cannot wait on a reader); when standard
        // output itself failed, the run's error below says so.
        if (signal_number == 0 || stdout_is_regular_file()) {
            try {
                out.flush();
            } catch (...) {
            }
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
        if (signal_number != 0) {
            native::interrupt::end_by_signal(signal_number);
            return 128 + signal_number;
        }
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace varnolt;
    // Before anything is opened: a closed descriptor 0, 1 or 2 would be
    // taken by the first file the run opens.
    bool stdout_was_closed = false;
    if (!cli::open_standard_streams(stdout_was_closed)) {
        print(stderr, "varnolt: cannot open '/dev/null' for a closed standard stream\n");
        return 1;
    }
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

    // A reader that goes away turns into a write error that ends the run
    // cleanly, instead of a signal that kills it mid-way.
    std::signal(SIGPIPE, SIG_IGN);
    native::interrupt::install();

    // The run sees the operands where the module sees sys.argv[1:].
    std::vector<std::string> args{argc > 0 ? argv[0] : "varnolt"};
    args.insert(args.end(), options.operands.begin(), options.operands.end());

    // The options shape what the native host selects and shows.
    native::RunSettings settings;
    settings.extensions = options.extensions;
    settings.ignore_case = options.ignore_case;
    settings.recursive = options.recursive;
    settings.quiet = options.quiet;
    cli::SelectedBy by;
    if (!options.extensions.empty()) by.extensions = options.extensions;
    by.ignore_case = options.ignore_case;

    // A standard output that was closed fails at the first progress line,
    // as a full one does, rather than at the end.
    native::Writer out(STDOUT_FILENO, "standard output", ::isatty(STDOUT_FILENO) == 1 || stdout_was_closed);
    native::ClockUuidSource uuids;
    if (options.dry_run) {
        native::DryRunHost host(args, uuids, out, settings);
        host.append_to_log(options.append);
        return run_command(host, host.native(), out, by, [&] { out.write(cli::dry_run_totals(host.native())); });
    }
    const auto start = std::chrono::steady_clock::now();
    native::NativeHost host(args, uuids, out, settings);
    host.append_to_log(options.append);
    return run_command(host, host, out, by, [&] {
        if (options.quiet || ::isatty(STDERR_FILENO) != 1) return;
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        print(stderr, cli::run_summary(host, seconds.count()));
    });
}
