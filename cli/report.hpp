// What the command says about a run beyond its progress lines: the dry
// run's account on standard output, and the summary of a finished run.
#pragma once

#include <string>

#include "host/native/native_host.hpp"

namespace varnolt::cli {

// The mapping log's path, once the run has named it; empty before.
std::string mapping_log_path(const native::NativeHost& host);

// After a dry run: the number of images selected, their total size and the
// mapping log's path.
//   3 images, 1234567 bytes
//   mapping log: out/rename.txt
std::string dry_run_totals(const native::NativeHost& host);

// After a run: images copied, bytes, seconds, the mapping log's path.
//   varnolt: 3 images copied, 1234567 bytes, 0.42 s; mapping log: out/rename.txt
std::string run_summary(const native::NativeHost& host, double seconds);

}  // namespace varnolt::cli
