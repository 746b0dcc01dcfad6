"""Writes the table of path cases for the Windows path rules, each with the
answer of this interpreter's ntpath, as a C++ include file.

    python3 nt_path_table.py OUTPUT

Paths are str, as on Windows; the table holds them as UTF-8 in hex."""
import itertools
import ntpath
import sys

AWKWARD = [
    "", "a", "a.jpg", ".jpg", "..jpg", "a.b.c", "a.", "...x",
    "\\", "/", "\\\\", "//", "\\/", "a\\", "a/", "a\\\\", "\\a", "/a", "a\\b", "a/b", "a\\/b",
    "C:", "c:", "C:\\", "C:/", "C:a", "C:a.jpg", "C:.jpg", "C:\\a\\b.jpg", "C:/a/b/", "C:\\\\a",
    "D:x", "d:\\x", "C:\\x\\y.d\\z", "C:..", "C:\\.jpg",
    "\\\\server", "\\\\server\\", "\\\\server\\share", "\\\\server\\share\\", "\\\\server\\share\\x.jpg",
    "//server/share/dir/x.jpg", "\\\\server\\\\share", "\\\\\\share", "\\\\SERVER\\Share\\x",
    "\\\\?\\C:\\x.jpg", "\\\\?\\UNC\\server\\share\\x.jpg", "//?/unc/server/share", "\\\\?\\unc\\s",
    "\\\\.\\COM1", "\\\\.\\device\\x",
    "photos\\IMG_0001.jpg", "photos/IMG_0001.jpg", "dir.d\\name", "dir.d\\.hidden", "dir.d/name.e",
    " a.jpg", "a.jpg ", "a.jpg\r", ":", "a:", "a:b:c", "1:x",
    "caf\u00e9.jpg", "\u65e5\u672c\\\u5199\u771f.jpg", "\u00e9:x", "\u00e9:\\y.jpg", "\U0001f4f7.jpg",
    "\\\\s\u00e9rver\\share\\x.jpg",
]
SECONDS = ["", "x", "\\x", "/x", "x\\", "C:", "C:x", "C:\\x", "c:\\x", "D:x", "D:\\x",
           "\\\\server\\share", "\\\\server\\share\\x", ".jpg", "sub\\p_rename.txt", "sub/p_rename.txt"]


def all_strings(alphabet, max_len):
    for n in range(max_len + 1):
        for t in itertools.product(alphabet, repeat=n):
            yield "".join(t)


def cases():
    for p in AWKWARD:
        yield ("split", p, "")
        yield ("splitext", p, "")
        yield ("splitdrive", p, "")
    for a in AWKWARD:
        for b in SECONDS:
            yield ("join", a, b)
            yield ("join", b, a)
    for p in all_strings("a.\\/:", 4):
        yield ("split", p, "")
        yield ("splitext", p, "")
        yield ("splitdrive", p, "")
    short = list(all_strings("a\\/:", 3))
    for a in short:
        for b in short:
            yield ("join", a, b)


def answer(op, a, b):
    if op == "join":
        return [ntpath.join(a, b)]
    return list(getattr(ntpath, op)(a))


def hexed(s):
    return '"' + s.encode("utf-8").hex() + '"'


def main():
    seen = set()
    rows = []
    for case in cases():
        if case in seen:
            continue
        seen.add(case)
        op, a, b = case
        result = answer(op, a, b) + [""]
        rows.append("    {%s, %s, %s, %s, %s}," % ('"' + op + '"', hexed(a), hexed(b), hexed(result[0]), hexed(result[1])))
    with open(sys.argv[1], "w", encoding="ascii") as out:
        out.write("// Made by nt_path_table.py from python%d.%d's ntpath: op, a, b, answer.\n" % sys.version_info[:2])
        out.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
