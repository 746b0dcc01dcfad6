// The one guard of the module's own paths: whether the interpreter's
// shutil.copy or uuid.uuid1 would run exactly what the module stands in
// for, as listed in own_guard.def.
//
// At a path's first use every row of that path is looked up and must be
// the interpreter's own (a function of the right module under its name, a
// C function of the right module, a flag of the right value, ...); what was
// found is kept. At every later use each row is looked up again and must be
// the very object kept, and a function the very code, defaults, keyword
// defaults, globals and built-ins; a module the same __builtins__; a class
// the same type. So whatever a caller replaced, before the run or during
// it, sends the run to the interpreter's function from the next use on.
// An interpreter newer than those audited takes no own path.
#pragma once

#include "python.hpp"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "ref.hpp"

namespace varnolt::cpython {

enum class Own : unsigned char { copy, uuid, uuid_clock, count };

class OwnGuard {
public:
    // The dictionary of the module of `path`'s first row (shutil's, uuid's)
    // while `root` is that row's object and every row of the path holds
    // what was captured; null, with no error pending, otherwise. A lookup
    // that raises (a key of the caller's whose comparison raises) raises
    // that error (PythonError).
    PyObject* check(Own path, PyObject* root) const;

    // The object that the row `name` of `path` held when captured (borrowed;
    // null for a row that is absent or not captured).
    PyObject* captured(Own path, const char* name) const;

private:
    struct Seen {
        std::size_t row;
        Ref key;
        Ref where;  // a module, a class, or sys.modules
        Ref value;  // null for an absent name
        Ref code;   // for a function (a property's getter)
        Ref defaults;
        Ref kwdefaults;
        std::vector<std::pair<Ref, Ref>> kwdefault_items;  // its contents then
        Ref func_builtins;
        Ref type;  // a class's type
    };
    // A dictionary of module globals that the path's functions run with,
    // and its __builtins__ then.
    struct Globals {
        Ref dict;
        Ref builtins;
    };
    struct Captured {
        bool own = false;
        std::vector<Seen> seen;
        std::vector<Globals> globals;
    };

    const Captured& capture(Own path) const;
    bool capture_row(std::size_t row, Seen& seen, std::vector<Globals>& globals) const;
    static bool unchanged(const Seen& s);

    mutable std::array<Captured, static_cast<std::size_t>(Own::count)> captured_;
};

}  // namespace varnolt::cpython
