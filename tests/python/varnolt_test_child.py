# -*- coding: utf-8 -*-
"""What the module suite's child programs import (test_module.py puts this
folder on their path): replacements of the interpreter's objects that count
their calls, and uuid1's clock path set to a known state.

A child binds `_calls` to `calls` and `_restore` to what a replacement
returns, which the harness around the import looks for by those names.
"""
import sys

# One entry per counted call.
calls = []


def wrap(owner, name, counts=None):
    """Replaces owner.name by a wrapper that calls the original and counts
    the call where counts(*args, **kwargs) holds (every call without it).
    Returns the function that puts the original back."""
    real = getattr(owner, name)

    def wrapper(*a, **k):
        if counts is None or counts(*a, **k):
            calls.append(1)
        return real(*a, **k)
    setattr(owner, name, wrapper)
    return lambda: setattr(owner, name, real)


def _from_path_code():
    # Whether the caller of the counting function is the code of a path
    # function (posixpath's, ntpath's or genericpath's).
    f = sys._getframe(2)
    return (f.f_globals.get("__name__") in ("posixpath", "ntpath", "genericpath") and
            f.f_code.co_name in ("join", "split", "splitext", "_splitext", "_get_sep"))


def wrap_at_first_uuid(owner, name):
    """From the first uuid.uuid1 call on (the run's first image), owner.name
    counts its calls from the path functions' code, or every call when it
    is a function of os.path itself; os, the module, is replaced by a
    stand-in that counts what those functions take from it. Returns the
    function that puts the original back."""
    import os
    import uuid
    real = getattr(owner, name)
    direct = owner is os.path

    def counted(*a, **k):
        if direct or _from_path_code():
            calls.append(1)
        return real(*a, **k)

    class Os(object):
        def __getattr__(self, n):
            if _from_path_code():
                calls.append(1)
            return getattr(os, n)
    replacement = Os() if name == "os" else counted
    real_uuid1 = uuid.uuid1

    def uuid1():
        setattr(owner, name, replacement)
        uuid.uuid1 = real_uuid1
        return real_uuid1()
    uuid.uuid1 = uuid1
    return lambda: setattr(owner, name, real)


def use_clock_path(last_timestamp):
    """Has uuid1 take its clock path (no system generator) from a known
    state: a fixed node, the last timestamp given, a seeded generator."""
    import random
    import uuid
    if hasattr(uuid, "_load_system_functions"):
        uuid._load_system_functions()
    for name in ("_uuid_generate_time", "_generate_time_safe"):
        if hasattr(uuid, name):
            setattr(uuid, name, None)
    uuid._node = 0x0123456789ab
    uuid._last_timestamp = last_timestamp
    random.seed(5)


def uuid_at(timestamp):
    """The version-1 UUID of a timestamp, with clock sequence and node 0."""
    import uuid
    return uuid.UUID(int=(timestamp & 0xffffffff) << 96 | (timestamp >> 32 & 0xffff) << 80 |
                     (0x1000 | timestamp >> 48) << 64 | 0x8000 << 48)
