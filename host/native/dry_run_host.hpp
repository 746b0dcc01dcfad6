// The native host for a dry run: the shared dry-run host over the native
// host's checks.
#pragma once

#include "host/common/dry_run_host.hpp"
#include "native_host.hpp"

namespace varnolt::native {

using DryRunHost = common::DryRunHost<NativeHost>;

}  // namespace varnolt::native
