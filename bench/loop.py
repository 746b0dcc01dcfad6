"""The bare interpreter loop the module is measured against.

    python bench/loop.py [--exclusive] SRC DST

Selects the images the way the run does (a list file's lines or a folder's
entries, names ending in ".jpg") and then, per image, makes only the two
interpreter calls every image needs anyway: uuid.uuid1() for the short name
and shutil.copy into DST. No mapping log, no progress lines, no check that a
name is free. With --exclusive, each copy's file is first created with
O_CREAT | O_EXCL, as the module does so that no copy replaces an existing
file; this shows what that rule costs apart from the module's own work.
Runs unchanged on CPython 2.7 and CPython 3.
"""
import os
import shutil
import sys
import uuid


def main():
    args = sys.argv[1:]
    exclusive = "--exclusive" in args
    src, dst = [a for a in args if a != "--exclusive"]
    if os.path.isfile(src):
        with open(src) as f:
            paths = [line.strip("\n") for line in f]
        paths = [p for p in paths if p.endswith(".jpg")]
    else:
        paths = [os.path.join(src, n) for n in os.listdir(src) if n.endswith(".jpg")]
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL
    for path in paths:
        to_file = os.path.join(dst, str(uuid.uuid1())[:8] + ".jpg")
        if exclusive:
            os.close(os.open(to_file, flags, 0o666))
        shutil.copy(path, to_file)


main()
