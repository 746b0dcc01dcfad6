#include "report.hpp"

#include <cstdio>

#include "host/native/posix_path.hpp"

namespace varnolt::cli {

namespace {

std::string images(std::int64_t n) { return std::to_string(n) + (n == 1 ? " image" : " images"); }

std::string bytes(std::int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

std::string mapping_log_path(const native::NativeHost& host) {
    const auto* dir = host.names().find(job::Name::to_dir);
    const auto* name = host.names().find(job::Name::file_name);
    if (dir == nullptr || name == nullptr) return {};
    return native::posix_path::join(native::NativeHost::as_bytes(*dir), native::NativeHost::as_bytes(*name));
}

std::string dry_run_totals(const native::NativeHost& host) {
    const auto* num = host.names().find(job::Name::num);
    const std::int64_t selected = num ? native::NativeHost::as_int(*num) : 0;
    return images(selected) + ", " + bytes(host.stats().bytes) + "\nmapping log: " + mapping_log_path(host) + "\n";
}

std::string run_summary(const native::NativeHost& host, double seconds) {
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    return "varnolt: " + images(host.stats().copied) + " copied, " + bytes(host.stats().bytes) + ", " + time +
           "; mapping log: " + mapping_log_path(host) + "\n";
}

}  // namespace varnolt::cli
