"""Makes the Windows packages of varnolt, run by the build with python3:

    windows_dist.py wheel OUT.whl MODULE.pyd VERSION TAG SUMMARY [LICENSE]
    windows_dist.py zip OUT.zip FOLDER FILE...

wheel: the module as a binary wheel (PEP 427) for the interpreter of TAG
(e.g. cp311-cp311-win_amd64, or a compressed tag set such as
cp27-cp27m.none-win_amd64, whose every tag WHEEL lists): the .pyd at the
archive's root and varnolt-VERSION.dist-info with METADATA, WHEEL, the
licence when given, and RECORD (sha256 of every other file).
zip: the FILEs in one folder FOLDER of the archive.

Both are written to a temporary name and renamed, so a failed run leaves no
half archive; the entries carry a fixed time, so equal inputs give an equal
archive.
"""
import base64
import hashlib
import os
import sys
import zipfile

FIXED_TIME = (2020, 1, 1, 0, 0, 0)


def add(archive, name, data):
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    archive.writestr(info, data)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def write_atomically(out, entries):
    partial = out + '.partial'
    with zipfile.ZipFile(partial, 'w') as archive:
        for name, data in entries:
            add(archive, name, data)
    os.replace(partial, out)


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b'=').decode('ascii')
    return '%s,sha256=%s,%d\n' % (name, digest, len(data))


def expand_tags(tag):
    """The tags of a compressed tag set, in the order of its parts."""
    python, abi, platform = tag.split('-')
    return ['%s-%s-%s' % (p, a, t) for p in python.split('.') for a in abi.split('.') for t in platform.split('.')]


def wheel(out, module, version, tag, summary, licence=None):
    python_tag = tag.split('-')[0]
    info = 'varnolt-%s.dist-info' % version
    metadata = ('Metadata-Version: 2.1\nName: varnolt\nVersion: %s\nSummary: %s\n' % (version, summary))
    if python_tag.startswith('cp2'):
        metadata += 'Requires-Python: >=2.7, <3\n'
    entries = [(os.path.basename(module), read(module))]
    if licence:
        metadata += 'License-File: %s\n' % os.path.basename(licence)
        entries.append(('%s/%s' % (info, os.path.basename(licence)), read(licence)))
    entries.append(('%s/METADATA' % info, metadata.encode('utf-8')))
    entries.append(('%s/WHEEL' % info, ('Wheel-Version: 1.0\nGenerator: varnolt (cmake/windows_dist.py)\n'
                                        'Root-Is-Purelib: false\n' +
                                        ''.join('Tag: %s\n' % t for t in expand_tags(tag))).encode('ascii')))
    record = ''.join(record_line(n, d) for n, d in entries) + '%s/RECORD,,\n' % info
    entries.append(('%s/RECORD' % info, record.encode('utf-8')))
    write_atomically(out, entries)


def zip_files(out, folder, files):
    write_atomically(out, [('%s/%s' % (folder, os.path.basename(f)), read(f)) for f in files])


def main(argv):
    if len(argv) >= 7 and argv[1] == 'wheel':
        wheel(*argv[2:9])
    elif len(argv) >= 5 and argv[1] == 'zip':
        zip_files(argv[2], argv[3], argv[4:])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
