"""The job written as a plain Python script, the module's real contender.

    python bench/script.py [--line-buffered] SRC DST [PREFIX]

What a user would otherwise run on the same interpreter: the settings from
the arguments, the destination made, the mapping log opened, the images of a
folder or a list file selected, and per image uuid.uuid1(), shutil.copy and
the two formatted lines. With --line-buffered the mapping log is opened
line-buffered, as the module opens it, so that the difference shows what a
mapping log that reaches the operating system line by line costs.
Runs unchanged on CPython 2.7 and CPython 3.
"""
import os
import shutil
import sys
import uuid

args = sys.argv[1:]
buffering = -1
if args and args[0] == "--line-buffered":
    buffering = 1
    args = args[1:]
from_dir = args[0]
to_dir = args[1]
prefix = None
if len(args) > 2:
    prefix = args[2]
if not os.path.exists(to_dir):
    os.makedirs(to_dir)
file_name = "rename.txt"
if prefix is not None:
    file_name = prefix + file_name
rename_file = open(os.path.join(to_dir, file_name), "w", buffering)

paths = []
if os.path.isfile(from_dir):
    f = open(from_dir, "r")
    lines = f.readlines()
    for line in lines:
        path = line.strip("\n")
        if path.endswith(".jpg"):
            paths.append(path)
else:
    names = os.listdir(from_dir)
    for name in names:
        if name.endswith(".jpg"):
            paths.append(os.path.join(from_dir, name))

num = len(paths)
for i in range(num):
    from_file = paths[i]
    name = os.path.split(from_file)[1]
    basename, ext = os.path.splitext(name)
    to_name = str(uuid.uuid1())[:8] + ext
    if prefix is not None:
        to_name = prefix + to_name
    to_file = os.path.join(to_dir, to_name)
    shutil.copy(from_file, to_file)
    rename_file.write("{:30} -> {}\n".format(name, to_name))
    print("{}/{} {:30} -> {}".format(i + 1, num, name, to_name))
rename_file.close()
