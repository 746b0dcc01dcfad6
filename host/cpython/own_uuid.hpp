// The short names' UUIDs drawn by the module itself while uuid.uuid1 is the
// interpreter's own.
//
// The interpreter's uuid1 asks the system's generator (libuuid, which first
// tries the uuidd daemon's socket) and builds a UUID object whose text the
// run cuts to 8 digits. While uuid1 and everything it reaches are the
// interpreter's own (the guard's rows uuid, own_guard.def), the module
// instead draws a version-1 UUID from the clock, as the command does, and
// forms its text directly. On an interpreter without a system generator,
// uuid1 takes its own clock path (rows uuid_clock): then the module keeps
// what that path keeps where a caller sees it (uuid._last_timestamp, the
// random generator's state), so that draws of the module and of uuid1 mix
// as draws of uuid1 alone would.
#pragma once

#include "python.hpp"

#include "own_guard.hpp"
#include "ref.hpp"

namespace varnolt::cpython {

class OwnUuid {
public:
    // The canonical text of a new version-1 UUID drawn by the module, when
    // `uuid1` (what the run finds as uuid.uuid1) and what it reaches are the
    // interpreter's own; null, with no error pending, when the run is to
    // call uuid1 itself. A failure of what the draw calls in the interpreter
    // (the random generator, on the clock path) throws PythonError.
    static Ref draw(const OwnGuard& guard, PyObject* uuid1);

    // Takes note of `text`, the text of a UUID the interpreter's uuid.uuid1
    // (or a caller's replacement) gave: when it is a version-1 UUID, the
    // module's next draw gets a later timestamp, so that timestamps keep
    // increasing across a mix of the module's and the interpreter's draws.
    static void follow(PyObject* text) noexcept;
};

}  // namespace varnolt::cpython
