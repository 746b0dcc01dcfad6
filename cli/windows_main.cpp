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

#include "cli/nothing_selected.hpp"
#include "cli/options.hpp"
#include "host/common/uuid_source.hpp"
#include "host/windows/interrupt.hpp"
#include "host/windows/text.hpp"
#include "host/windows/windows_host.hpp"
#include "job/driver.hpp"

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

// The warning of a run that selected nothing, from the values the
// selection left in the run namespace (as the command on other systems
// gives it).
void warn_if_nothing_selected(windows::Writer& err, const windows::Namespace& ns, const cli::SelectedBy& by) {
    using job::Name;
    const windows::Value* num = ns.find(Name::num);
    if (num == nullptr || std::get<common::Int>(*num) != 0) return;
    const windows::Value* lines = ns.find(Name::lines);
    const windows::Value* names = lines ? lines : ns.find(Name::names);
    std::vector<std::string> candidates;
    if (names != nullptr) {
        for (auto text : *std::get<common::List>(*names)) {
            if (lines && !text.empty() && text.back() == '\n') text.pop_back();
            candidates.push_back(std::move(text));
        }
    }
    const auto& source = std::get<common::Bytes>(ns.at(Name::from_dir));
    print(err, "varnolt: " + cli::nothing_selected(by, source, lines != nullptr, candidates) + "\n");
}

bool is_disk_file(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> utf8;
    for (int k = 0; k < argc; ++k) utf8.push_back(windows::narrow(argv[k]));
    std::vector<char*> narrow_argv;
    for (auto& a : utf8) narrow_argv.push_back(a.data());
    narrow_argv.push_back(nullptr);

    const HANDLE out_handle = GetStdHandle(STD_OUTPUT_HANDLE);
    windows::Writer out(out_handle, "standard output", windows::is_console(out_handle));
    windows::Writer err(GetStdHandle(STD_ERROR_HANDLE), "standard error", true);
    const auto usage_error = [&](const std::string& reason) {
        print(err, "varnolt: " + reason + "\n" + cli::kUsage + "Try 'varnolt --help' for more information.\n");
        return 2;
    };

    const cli::ParseResult parsed = cli::parse_options(argc, narrow_argv.data());
    if (!parsed.error.empty()) return usage_error(parsed.error);
    const cli::Options& options = parsed.options;
    if (options.help) return print(out, std::string(cli::kUsage) + cli::kHelp) ? 0 : 1;
    if (options.version) return print(out, "varnolt " VARNOLT_VERSION "\n") ? 0 : 1;
    if (options.ignore_case || !options.extensions.empty() || options.recursive || options.dry_run ||
        options.quiet) {
        return usage_error("options -i, -e, -r, -n and -q are not built yet");
    }

    // The run sees the operands where the module sees sys.argv[1:].
    std::vector<std::string> args{argc > 0 ? utf8[0] : "varnolt"};
    args.insert(args.end(), options.operands.begin(), options.operands.end());

    windows::install_interrupt_handler();
    common::ClockUuidSource uuids;
    windows::WindowsHost host(args, uuids, out);
    host.append_to_log(options.append);
    try {
        job::run(host);
        // Progress lines still buffered belong to the progress step.
        job::at(job::kProgressLine, [&] { out.flush(); });
        warn_if_nothing_selected(err, host.names(), cli::SelectedBy{});
        return 0;
    } catch (const job::RunFailure& failure) {
        // The progress lines of the images done still go out (after Ctrl-C
        // only where that cannot wait on a reader); when standard output
        // itself failed, the run's error below says so.
        if (!windows::interrupted() || is_disk_file(out_handle)) {
            try {
                out.flush();
            } catch (...) {
            }
        }
        const std::string where = "varnolt: line " + std::to_string(failure.line()) + ": ";
        try {
            failure.rethrow_error();
        } catch (const windows::HostError& e) {
            if (e.kind() == windows::HostError::Kind::missing_argument) {
                return usage_error("line " + std::to_string(failure.line()) + ": " + e.what());
            }
            print(err, where + e.what() + "\n");
            if (e.kind() == windows::HostError::Kind::interrupted) return static_cast<int>(STATUS_CONTROL_C_EXIT);
        } catch (const std::exception& e) {
            print(err, where + e.what() + "\n");
        } catch (...) {
            print(err, where + "unknown error\n");
        }
        return 1;
    }
}
