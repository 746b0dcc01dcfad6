// Helpers of the Windows tests: temporary folders and files named in UTF-8,
// file attributes, and child processes with captured output; with the
// helpers every platform's suites share.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/common/support.hpp"

namespace varnolt::test {

// A fresh folder under the system's temporary folder, removed with
// everything in it (read-only files too).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of `name` inside the folder, joined with '\'.
    std::string operator/(std::string_view name) const;

private:
    std::string path_;
};

// Makes the process's current folder `dir` until the object goes away.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::wstring previous_;
};

// Creates (or replaces) a file with exactly these bytes.
void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
void make_dir(const std::string& path);
bool exists(const std::string& path);
DWORD attributes_of(const std::string& path);
void set_attributes(const std::string& path, DWORD attributes);
// Entry names of a folder, sorted.
std::vector<std::string> entries(const std::string& dir);

// A child process: what it wrote and its exit code.
struct Outcome {
    DWORD exit_code = 0;
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] is the program's path) in `cwd` and waits, with the
// output captured, or with no standard output at all when `no_stdout` is
// set; standard input is `input` (a file that holds it), or the file at
// `input_file` when that is given. Each argument is quoted as the C runtime
// parses it.
Outcome run_process(const std::vector<std::string>& argv, const std::string& cwd, bool no_stdout = false,
                    std::string_view input = {}, const std::string& input_file = {});

// Runs each of `argvs` in `cwd` as run_process does (standard input empty),
// all of them started at once: each is created suspended, then all are let
// go together; waits for every one.
std::vector<Outcome> run_together(const std::vector<std::vector<std::string>>& argvs, const std::string& cwd);

// The folder of the running test program.
std::string program_dir();

}  // namespace varnolt::test
