// The varnolt command on Windows: the renaming run on the Windows host.
//
//   varnolt [OPTION]... SRC DST [PREFIX]
//
// The arguments arrive as UTF-16 and are parsed, and handed to the run, as
// UTF-8. The exit status is that of the command on other systems (0, 1 for
// a failing step, 2 for a usage error), except for Ctrl-C or Ctrl-Break,
// which end the run through its failure path with STATUS_CONTROL_C_EXIT,
// the status of a console program that Ctrl-C ended.
#include <windows.h>

#include <exception>
#include <string>
#include <vector>

#include "cli/meter.hpp"
#include "cli/options.hpp"
#include "cli/run.hpp"
#include "host/common/dry_run_host.hpp"
#include "host/common/uuid_source.hpp"
#include "host/windows/error.hpp"
#include "host/windows/interrupt.hpp"
#include "host/windows/text.hpp"
#include "host/windows/windows_host.hpp"

namespace {

using namespace varnolt;

// Writes a message or help text; what cannot be written is lost, as with
// the C runtime's streams.
bool print(windows::Writer& to, const std::string& text) {
    try {
        to.write(windows::to_crlf(text));
        to.flush();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The --help or --version text on standard output: status 0, or 1 after
// "varnolt: write error: REASON" when it cannot be written whole.
int print_text(windows::Writer& out, const cli::Console& console, const std::string& text) {
    try {
        out.write(windows::to_crlf(text));
        out.flush();
        return 0;
    } catch (const common::HostError& e) {
        const auto code = static_cast<DWORD>(e.error_number());
        console.error("varnolt: write error: " + (code != 0 ? windows::system_message(code) : std::string(e.what())) +
                      "\n");
        return 1;
    }
}

bool is_disk_file(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK; }

// Whether every write to `h` is bound to fail: no handle given, one the
// system does not know, or a file that takes no writes (what wine gives for
// a standard output the starting shell closed: a file of its own, open for
// reading only).
bool unwritable(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return true;
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_UNKNOWN) return GetLastError() == ERROR_INVALID_HANDLE;
    if (type != FILE_TYPE_DISK) return false;
    // A null write to a file changes nothing, and fails where writes would.
    DWORD written = 0;
    return !WriteFile(h, "", 0, &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> utf8;
    for (int k = 0; k < argc; ++k) utf8.push_back(windows::narrow(argv[k]));
    std::vector<char*> narrow_argv;
    for (auto& a : utf8) narrow_argv.push_back(a.data());
    narrow_argv.push_back(nullptr);

    const cli::ParseResult parsed = cli::parse_options(argc, narrow_argv.data());
    const cli::Options& options = parsed.options;

    const HANDLE out_handle = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err_handle = GetStdHandle(STD_ERROR_HANDLE);
    const bool to_console = windows::is_console(out_handle);
    // A standard output that cannot be written fails at the first progress
    // line, after that image's copy and mapping line, rather than at the end.
    windows::Writer out(out_handle, "standard output", to_console || unwritable(out_handle) || options.line_buffered);
    windows::Writer err(err_handle, "standard error", true);
    cli::Console console{
        out,
        [&](const std::string& text) { print(err, text); },
        [&](const std::string& text) { out.write(windows::to_crlf(text)); },
        windows::is_console(err_handle),
        [&] { return is_disk_file(out_handle); },
        [](const common::HostError&) { return static_cast<int>(STATUS_CONTROL_C_EXIT); },
    };
    console.output_is_terminal = to_console;

    // The meter of long copies, on a console only.
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    cli::Meter meter([&](const std::string& text) { print(err, text); },
                     GetConsoleScreenBufferInfo(err_handle, &screen) ? screen.dwSize.X : 80);
    if (console.error_is_terminal) console.meter = &meter;

    if (!parsed.error.empty()) return cli::usage_error(console, parsed.error);
    if (options.help) return print_text(out, console, std::string(cli::kUsage) + cli::kHelp);
    if (options.version) return print_text(out, console, cli::kVersion);

    // The run sees the operands where the module sees sys.argv[1:].
    std::vector<std::string> args{argc > 0 ? utf8[0] : "varnolt"};
    args.insert(args.end(), options.operands.begin(), options.operands.end());

    windows::install_interrupt_handler();
    common::ClockUuidSource uuids;
    return cli::run_as_asked<windows::WindowsHost, common::DryRunHost<windows::WindowsHost>>(options, args, uuids, out,
                                                                                             console);
}
