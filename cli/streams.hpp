// The standard streams at start-up.
#pragma once

namespace varnolt::cli {

// Makes sure descriptors 0, 1 and 2 are open, so that no file the run opens
// can take the place of one: a closed one is pointed at /dev/null, standard
// output read-only, so that writing to it still fails as it did. Returns
// false when one is closed and /dev/null cannot be opened.
bool open_standard_streams(bool& stdout_was_closed);

}  // namespace varnolt::cli
