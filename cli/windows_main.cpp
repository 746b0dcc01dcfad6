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

#include "cli/options.hpp"
#include "cli/run.hpp"
#include "host/common/dry_run_host.hpp"
#include "host/common/uuid_source.hpp"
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

    const HANDLE out_handle = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err_handle = GetStdHandle(STD_ERROR_HANDLE);
    // A standard output that cannot be written fails at the first progress
    // line, after that image's copy and mapping line, rather than at the end.
    windows::Writer out(out_handle, "standard output", windows::is_console(out_handle) || unwritable(out_handle));
    windows::Writer err(err_handle, "standard error", true);
    const cli::Console console{
        out,
        [&](const std::string& text) { print(err, text); },
        [&](const std::string& text) { out.write(windows::to_crlf(text)); },
        windows::is_console(err_handle),
        [&] { return is_disk_file(out_handle); },
        [](const common::HostError&) { return static_cast<int>(STATUS_CONTROL_C_EXIT); },
    };

    const cli::ParseResult parsed = cli::parse_options(argc, narrow_argv.data());
    if (!parsed.error.empty()) return cli::usage_error(console, parsed.error);
    const cli::Options& options = parsed.options;
    if (options.help) return print(out, std::string(cli::kUsage) + cli::kHelp) ? 0 : 1;
    if (options.version) return print(out, "varnolt " VARNOLT_VERSION "\n") ? 0 : 1;

    // The run sees the operands where the module sees sys.argv[1:].
    std::vector<std::string> args{argc > 0 ? utf8[0] : "varnolt"};
    args.insert(args.end(), options.operands.begin(), options.operands.end());

    windows::install_interrupt_handler();
    common::ClockUuidSource uuids;
    return cli::run_as_asked<windows::WindowsHost, common::DryRunHost<windows::WindowsHost>>(options, args, uuids,
                                                                                          out, console);
}
