"""The bare interpreter loop the module is measured against.

    python bench/loop.py SRC DST

Selects the images the way the run does (a list file's lines or a folder's
entries, names ending in ".jpg") and then, per image, makes only the two
interpreter calls every image needs anyway: uuid.uuid1() for the short name
and shutil.copy into DST. No mapping log, no progress lines, no check that a
name is free. Runs unchanged on CPython 2.7 and CPython 3.
"""
import os
import shutil
import sys
import uuid


def main():
    src, dst = sys.argv[1], sys.argv[2]
    if os.path.isfile(src):
        with open(src) as f:
            paths = [line.strip("\n") for line in f]
        paths = [p for p in paths if p.endswith(".jpg")]
    else:
        paths = [os.path.join(src, n) for n in os.listdir(src) if n.endswith(".jpg")]
    for path in paths:
        shutil.copy(path, os.path.join(dst, str(uuid.uuid1())[:8] + ".jpg"))


main()
