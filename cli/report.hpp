// What the command says about a run beyond its progress lines: the dry
// run's account on standard output, and the summary of a finished run.
// `Host` is either of the command's hosts (or a dry-run host's view).
#pragma once

#include <cstdint>
#include <string>

#include "host/common/run_settings.hpp"
#include "job/names.hpp"

namespace varnolt::cli {

std::string images(std::int64_t n);
std::string bytes(std::int64_t n);
std::string seconds_text(double seconds);

// The mapping log's path, once the run has named it; empty before.
template <class Host>
std::string mapping_log_path(const Host& host) {
    const auto* dir = host.names().find(job::Name::to_dir);
    const auto* name = host.names().find(job::Name::file_name);
    if (dir == nullptr || name == nullptr) return {};
    return Host::as_bytes(host.join(*dir, *name));
}

// After a dry run: the number of images selected, their total size and the
// mapping log's path.
//   3 images, 1234567 bytes
//   mapping log: out/rename.txt
template <class Host>
std::string dry_run_totals(const Host& host) {
    const auto* num = host.names().find(job::Name::num);
    const std::int64_t selected = num ? Host::as_int(*num) : 0;
    return images(selected) + ", " + bytes(host.stats().bytes) + "\nmapping log: " + mapping_log_path(host) + "\n";
}

// After a run: images copied, bytes, seconds, the mapping log's path.
//   varnolt: 3 images copied, 1234567 bytes, 0.42 s; mapping log: out/rename.txt
template <class Host>
std::string run_summary(const Host& host, double seconds) {
    return "varnolt: " + images(host.stats().copied) + " copied, " + bytes(host.stats().bytes) + ", " +
           seconds_text(seconds) + "; mapping log: " + mapping_log_path(host) + "\n";
}

}  // namespace varnolt::cli
