# -*- coding: utf-8 -*-
"""The varnolt module with a real interpreter, CPython 2.7 and CPython 3.

Every case starts a fresh interpreter (the one running this suite) in a
temporary folder as a launcher would:

    <python> -c "<before>; import varnolt; <after>" SRC DST [PREFIX]

with PYTHONPATH pointing at the built module. A small harness around the
import writes a report (outcome, exception, traceback entries, the module's
namespace) that the case checks.

Environment:
    VARNOLT_MODULE_DIR      folder holding the built module (required)
    VARNOLT_EXAMPLES        the repository's examples/ folder
    VARNOLT_TRACEBACK_SOURCE_POSITION=1
                            the module is a diagnostic build
    VARNOLT_SANITIZER_PRELOAD
                            sanitizer runtimes to preload into each child
                            (the module is built with ASan and UBSan); every
                            child must end without a sanitizer report
    VARNOLT_LSAN_SUPPRESSIONS
                            LeakSanitizer suppressions for those children
"""
from __future__ import print_function

import ast
import locale
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import sysconfig
import tempfile
import threading
import time
import unittest

PY3 = sys.version_info[0] >= 3
# Where Windows rightly differs, a case says so where it states what it
# expects: text files end their lines with "\r\n", paths are joined with
# "\\", the os functions of CPython 2.7 raise WindowsError (an OSError), and
# there is no fork, no POSIX signals, no named pipes, sockets or links in
# the file system.
WINDOWS = sys.platform == 'win32'
EOL = '\r\n' if WINDOWS else '\n'
PY2_OS_ERROR = 'WindowsError' if WINDOWS else 'OSError'
# CPython 3 on Windows: a path through a file is "not found" there.
PY3_NOT_A_DIR = 'FileNotFoundError' if WINDOWS else 'NotADirectoryError'
# The encoding of open() (and of a redirected stdout) on Windows: the ANSI
# code page.
ANSI = locale.getpreferredencoding(False)
PATH_MODULE = 'ntpath' if WINDOWS else 'posixpath'
# Where the module makes its copies itself while shutil.copy is the
# interpreter's own: on Windows for CPython 2.7 and 3.7 to 3.11.
OWN_COPY = not WINDOWS or not PY3 or (3, 7) <= sys.version_info < (3, 12)
# A free-threaded build (3.13t and later): the GIL is off unless a module
# that needs it is imported.
FREE_THREADED = bool(sysconfig.get_config_var('Py_GIL_DISABLED'))
# The module is initialised in one phase but on a free-threaded interpreter
# (in two there, so that the run goes on with the GIL off). Of a module
# initialised in one phase the interpreter keeps a copy of its dictionary,
# which holds a reference to each value of the run.
SINGLE_PHASE = not FREE_THREADED
MODULE_DIR = os.environ.get('VARNOLT_MODULE_DIR', '')
# The folder of this suite, which holds what the children import besides
# the module (varnolt_test_child.py).
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.environ.get('VARNOLT_EXAMPLES', '')
SOURCE_POSITION = os.environ.get('VARNOLT_TRACEBACK_SOURCE_POSITION') == '1'
PRELOAD = os.environ.get('VARNOLT_SANITIZER_PRELOAD', '')
SUPPRESSIONS = os.environ.get('VARNOLT_LSAN_SUPPRESSIONS', '')
CHILD_TIMEOUT = 120
_OWN_COPY = []  # ModuleCase.own_copy's finding, once made

BUILTINS = 'builtins' if PY3 else '__builtin__'
SHORT_NAME = re.compile(r'^[0-9a-f]{8}\.jpg$')

# Around the import: what happened, and the run namespace (from the loaded
# module, from sys.modules after a failure on CPython 2.7, or from the
# globals of the module's traceback entry).
HARNESS_PRELUDE = r'''
import sys as _sys, os as _os, io as _io, traceback as _traceback
'''

HARNESS_IMPORT = r'''
_report = {'ok': True}
_ns = None
try:
    import varnolt
    _ns = vars(varnolt)
    _report['namespace_from'] = 'module'
except BaseException:
    _type, _error, _tb = _sys.exc_info()
    if '_restore' in globals():
        _restore()  # what `before` took away, before the harness needs it
    _report['ok'] = False
    _report['type'] = _type.__name__
    _report['message'] = str(_error)
    _report['errno'] = getattr(_error, 'errno', None)
    _report['filename'] = getattr(_error, 'filename', None)
    _report['filename2'] = getattr(_error, 'filename2', None)
    _report['entries'] = [tuple(_e)[:3] for _e in _traceback.extract_tb(_tb)]
    _report['in_sys_modules'] = 'varnolt' in _sys.modules
    if 'varnolt' in _sys.modules:
        _ns = vars(_sys.modules['varnolt'])
        _report['namespace_from'] = 'sys.modules'
    else:
        _t = _tb
        while _t is not None:
            if _t.tb_frame.f_code.co_filename == 'varnolt.py':
                _ns = _t.tb_frame.f_globals
                _report['namespace_from'] = 'frame'
            _t = _t.tb_next
        del _t
    del _tb, _error

# Reference counts of chosen values, before anything else holds them.
if _ns is not None and '_refs_of' in globals():
    _report['refs'] = dict((_k, _sys.getrefcount(_ns[_k])) for _k in _refs_of)

def _describe(v):
    import types
    if isinstance(v, types.ModuleType):
        return ('module', v.__name__)
    if v is None or isinstance(v, (bool, int, float, str, bytes)):
        return v
    if isinstance(v, list):
        return [_describe(x) for x in v]
    if isinstance(v, tuple):
        return tuple(_describe(x) for x in v)
    if isinstance(v, dict):
        return ('dict', len(v))
    if hasattr(v, 'closed') and hasattr(v, 'name') and hasattr(v, 'write'):
        return ('file', v.name, v.closed)
    if callable(v):
        return ('callable', type(v).__name__)
    return ('object', type(v).__name__)

if _ns is not None:
    _report['namespace'] = dict((_k, _describe(_v)) for _k, _v in _ns.items())
'''

HARNESS_REPORT = r'''
_f = _io.open(_os.environ['VARNOLT_TEST_REPORT'], 'wb')
_f.write(repr(_report).encode('utf-8'))
_f.close()
'''


def remove_tree(path):
    """Removes a folder with everything in it, read-only files too (which
    Windows refuses to delete); a folder that is not there is no error."""
    def writable_again(function, name, excinfo):
        os.chmod(name, stat.S_IWRITE | stat.S_IREAD)
        function(name)
    if WINDOWS and isinstance(path, bytes):
        # Listed in Unicode: byte strings there lose what the ANSI code
        # page lacks, and such names could not be removed.
        path = path.decode(sys.getfilesystemencoding())
    if os.path.isdir(path):
        shutil.rmtree(path, onerror=writable_again)


def fs_bytes(text):
    """A path as bytes, for writing fixtures with names that are not text."""
    if isinstance(text, bytes):
        return text
    if not PY3:
        return text.encode('utf-8')
    return os.fsencode(text)


class Result(object):
    def __init__(self, returncode, out, err, report):
        self.returncode = returncode
        self.out = out
        self.err = err
        self.report = report

    def __repr__(self):
        return 'Result(returncode=%r, out=%r, err=%r, report=%r)' % (
            self.returncode, self.out, self.err, self.report)


class ModuleCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        if not MODULE_DIR:
            self.fail('VARNOLT_MODULE_DIR is not set')
        self.dir = tempfile.mkdtemp(prefix='varnolt-test-')
        # Cleanups run last first: this one after those a case adds (a
        # mount in the folder is gone, and what the case holds open closed,
        # which Windows would not let it remove, before the folder goes).
        self.addCleanup(remove_tree, self.dir)

    # ---- fixtures ----------------------------------------------------

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, relative, content):
        p = os.path.join(fs_bytes(self.dir), fs_bytes(relative))
        parent = os.path.dirname(p)
        if not os.path.isdir(parent):
            os.makedirs(parent)
        f = open(p, 'wb')
        f.write(content)
        f.close()
        return p

    def read(self, relative):
        f = open(os.path.join(fs_bytes(self.dir), fs_bytes(relative)), 'rb')
        try:
            return f.read()
        finally:
            f.close()

    def photos(self, folder, names):
        """Images with distinct contents; returns {name: content}."""
        contents = {}
        for n in names:
            content = b'\xff\xd8' + fs_bytes(n) + b'\xff\xd9'
            self.write(os.path.join(fs_bytes(folder), fs_bytes(n)), content)
            contents[n] = content
        return contents

    def listing(self, folder):
        return sorted(os.listdir(self.path(folder)))

    # ---- running the module ----------------------------------------

    def child_env(self, report_path, env=None):
        child_env = dict(os.environ)
        child_env.update({
            'PYTHONPATH': MODULE_DIR + os.pathsep + HERE,
            'PYTHONDONTWRITEBYTECODE': '1',
            'LC_ALL': 'C.UTF-8',
            'PYTHONIOENCODING': 'utf-8',
            'VARNOLT_TEST_REPORT': report_path,
        })
        if PRELOAD:
            child_env['LD_PRELOAD'] = PRELOAD
            if not FREE_THREADED:  # which runs on its own allocator only
                child_env['PYTHONMALLOC'] = 'malloc'
            asan = child_env.get('ASAN_OPTIONS', '')
            child_env['ASAN_OPTIONS'] = (asan + ':' if asan else '') + 'detect_leaks=1'
            if SUPPRESSIONS:
                child_env['LSAN_OPTIONS'] = 'suppressions=%s:print_suppressions=0' % SUPPRESSIONS
        if env:
            child_env.update(env)
        return child_env

    def run_module(self, args, before='', after='', env=None, harness=True, preexec_fn=None):
        code = HARNESS_PRELUDE + before + '\n' + HARNESS_IMPORT + '\n' + after + '\n' + HARNESS_REPORT if harness else before
        report_path = os.path.join(self.dir, '.report')
        child_env = self.child_env(report_path, env)
        if os.path.exists(report_path):
            os.remove(report_path)
        command = [sys.executable, '-c', code] + list(args)
        proc = subprocess.Popen(command, cwd=self.dir, env=child_env, preexec_fn=preexec_fn,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # A run that hangs (a named pipe opened for reading) fails the case
        # instead of stalling the suite.
        timed_out = []
        watchdog = threading.Timer(CHILD_TIMEOUT, lambda: (timed_out.append(True), proc.kill()))
        watchdog.start()
        try:
            out, err = proc.communicate()
        finally:
            watchdog.cancel()
        self.assertFalse(timed_out, 'the run did not end within %d s' % CHILD_TIMEOUT)
        if PRELOAD:
            for marker in (b'Sanitizer', b'runtime error:'):
                self.assertNotIn(marker, err, 'sanitizer report:\n' + err.decode('utf-8', 'replace'))
        report = None
        if harness:
            self.assertEqual(proc.returncode, 0, 'the harness failed:\n' + err.decode('utf-8', 'replace'))
            f = open(report_path, 'rb')
            data = f.read()
            f.close()
            report = ast.literal_eval(data.decode('utf-8') if PY3 else data)
        return Result(proc.returncode, out, err, report)

    def run_ok(self, args, **kw):
        result = self.run_module(args, **kw)
        self.assertTrue(result.report['ok'], result)
        return result

    def own_copy(self):
        """Whether the module makes its own copy on this interpreter (while
        shutil.copy is its own): a failing copy then has no shutil frames
        under the module's traceback entry."""
        if not _OWN_COPY:
            self.write('probe/list.txt', b'probe/missing.jpg\n')
            r = self.run_module(['probe/list.txt', 'probe/out'])
            _OWN_COPY.append(not r.report['ok'] and r.report['entries'][2:] == [])
            remove_tree(self.path('probe'))
        return _OWN_COPY[0]

    # ---- checks --------------------------------------------------------

    def assert_function_name(self, name):
        if SOURCE_POSITION:
            self.assertRegex_(name, r'^init varnolt \(\S+\.(cpp|hpp):\d+\)$')
        else:
            self.assertEqual(name, 'init varnolt')

    def assertRegex_(self, text, pattern):
        self.assertTrue(re.search(pattern, text), '%r does not match %r' % (text, pattern))

    def assert_failure(self, result, line, error_type, message=None):
        """One traceback entry of the module, right under the importer's,
        at `line`; the host's own error."""
        r = result.report
        self.assertFalse(r['ok'], result)
        self.assertEqual(r['type'], error_type, result)
        if message is not None:
            self.assertEqual(r['message'], message, result)
        entries = r['entries']
        self.assertEqual(entries[0][0], '<string>', result)
        ours = [e for e in entries if e[0] == 'varnolt.py']
        self.assertEqual(len(ours), 1, result)
        self.assertEqual(entries[1][0], 'varnolt.py', result)
        self.assertEqual(entries[1][1], line, result)
        self.assert_function_name(entries[1][2])
        return entries[2:]

    def assert_log_lines(self, log, pairs):
        expected = b''.join(fs_bytes('{0:30} -> {1}\n'.format(n, t)) if not isinstance(n, bytes)
                            else n.ljust(30) + b' -> ' + fs_bytes(t) + b'\n' for n, t in pairs)
        self.assertEqual(log, expected)


def reference(statement):
    """`after` code: the same operation done by the interpreter itself,
    recording its error as the reference for the module's error."""
    return ('try:\n    import os, shutil\n    %s\nexcept Exception as _x:\n'
            '    _report["reference"] = (type(_x).__name__, str(_x))\n' % statement)


def reference_error(statement):
    """`after` code: like reference(), recording the error's fields as the
    harness records the module's (the outcome, type, message, errno and file
    names)."""
    return ('try:\n    import os, shutil\n    %s\nexcept Exception as _x:\n'
            '    _report["reference"] = {"ok": False, "type": type(_x).__name__, "message": str(_x),\n'
            '        "errno": getattr(_x, "errno", None), "filename": getattr(_x, "filename", None),\n'
            '        "filename2": getattr(_x, "filename2", None)}\n' % statement)


class TypicalRun(ModuleCase):
    def test_directory_run_with_prefix(self):
        contents = self.photos('photos', ['beach.jpg', 'forest.jpg', 'sunset.jpg', 'HARBOUR.JPG'])
        self.write('photos/notes.txt', b'notes')
        self.write('photos/photo.jpeg', b'jpeg')
        result = self.run_ok(['photos', 'out', 'trip_'])

        names = [n for n in os.listdir(self.path('photos')) if n.endswith('.jpg')]
        log = self.read('out/trip_rename.txt').decode('utf-8').splitlines(True)
        self.assertEqual(len(log), 3)
        pairs = []
        for k, line in enumerate(log):
            self.assertEqual(line[:30].rstrip(' '), names[k])
            self.assertEqual(line[30:34], ' -> ')
            self.assertTrue(line.endswith(EOL), line)
            to_name = line[34:-len(EOL)]
            self.assertTrue(to_name.startswith('trip_'), to_name)
            self.assertTrue(SHORT_NAME.match(to_name[len('trip_'):]), to_name)
            self.assertEqual(self.read(os.path.join('out', to_name)), contents[names[k]])
            pairs.append((names[k], to_name))
        self.assertEqual(len(set(t for _, t in pairs)), 3)
        self.assertEqual(self.listing('out'), sorted(['trip_rename.txt'] + [t for _, t in pairs]))

        # Standard output is in text mode too.
        expected_out = ''.join('{0}/{1} {2:30} -> {3}{4}'.format(k + 1, 3, n, t, EOL) for k, (n, t) in enumerate(pairs))
        self.assertEqual(result.out.decode('utf-8'), expected_out)
        self.assertEqual(result.err, b'')

    @unittest.skipUnless(FREE_THREADED, 'a free-threaded interpreter only')
    def test_free_threaded_interpreter_keeps_the_gil_off(self):
        # The module runs without the GIL: importing it turns it on neither
        # for good nor during the run (as code that the run calls sees it),
        # and says nothing about it.
        self.photos('photos', ['a.jpg', 'b.jpg'])
        before = ('import os\n'
                  '_during = []\n'
                  '_real_split = os.path.split\n'
                  'def _split(p):\n'
                  '    _during.append(_sys._is_gil_enabled())\n'
                  '    return _real_split(p)\n'
                  'os.path.split = _split\n')
        r = self.run_ok(['photos', 'out'], before=before,
                        after='_report["gil"] = (_during, _sys._is_gil_enabled())\n')
        self.assertEqual((r.report['gil'], r.err), (([False] * 3, False), b''))

    def test_examples_as_in_the_readme(self):
        if not EXAMPLES:
            self.skipTest('VARNOLT_EXAMPLES is not set')
        shutil.copytree(os.path.join(EXAMPLES, 'photos'), self.path('photos'))
        result = self.run_module(['photos', 'out', 'trip_'], harness=False,
                                 before='import varnolt')
        self.assertEqual(result.returncode, 0, result)
        selected = [n for n in os.listdir(self.path('photos')) if n.endswith('.jpg')]
        lines = result.out.decode('utf-8').splitlines()
        self.assertEqual(len(lines), len(selected))
        for k, line in enumerate(lines):
            m = re.match(r'^(\d+)/(\d+) (.{30}) -> (trip_[0-9a-f]{8}\.jpg)$', line)
            self.assertTrue(m, line)
            self.assertEqual((int(m.group(1)), int(m.group(2)), m.group(3).rstrip()),
                             (k + 1, len(selected), selected[k]))
        self.assertEqual(len(self.listing('out')), len(selected) + 1)

    def test_list_file_run_without_prefix(self):
        contents = self.photos('a', ['x.jpg'])
        contents.update(self.photos('b', ['x.jpg', 'y.jpg']))
        self.write('list.txt', b'a/x.jpg\nb/x.jpg\n\nnotes.txt\nb/y.jpg \nb/y.jpg')
        result = self.run_ok(['list.txt', 'out'])
        log = self.read('out/rename.txt').decode('utf-8').splitlines()
        self.assertEqual([l[:30].rstrip() for l in log], ['x.jpg', 'x.jpg', 'y.jpg'])
        to_names = [l[34:] for l in log]
        for t in to_names:
            self.assertTrue(SHORT_NAME.match(t), t)
        self.assertEqual(self.read('out/' + to_names[0]), self.read('a/x.jpg'))
        self.assertEqual(self.read('out/' + to_names[1]), self.read('b/x.jpg'))
        self.assertEqual(self.read('out/' + to_names[2]), self.read('b/y.jpg'))
        self.assertEqual(len(result.out.decode('utf-8').splitlines()), 3)

    def test_list_file_with_crlf_line_ends(self):
        # The list file is read in text mode: on Windows (and by CPython 3's
        # universal newlines everywhere) "\r\n" ends a line and its names
        # are selected; CPython 2.7 elsewhere keeps the "\r" in the line,
        # which then does not end in ".jpg".
        self.photos('a', ['x.jpg', 'y.jpg'])
        self.write('list.txt', b'a/x.jpg\r\na/y.jpg\r\n')
        ns = self.run_ok(['list.txt', 'out']).report['namespace']
        translated = WINDOWS or PY3
        self.assertEqual(ns['lines'], ['a/x.jpg\n', 'a/y.jpg\n'] if translated else ['a/x.jpg\r\n', 'a/y.jpg\r\n'])
        self.assertEqual(ns['paths'], ['a/x.jpg', 'a/y.jpg'] if translated else [])

    def test_destination_created_several_levels_deep(self):
        self.photos('photos', ['a.jpg'])
        self.run_ok(['photos', 'out/one/two'])
        self.assertEqual(len(self.listing('out/one/two')), 2)

    def test_empty_prefix_is_a_value(self):
        self.photos('photos', ['a.jpg'])
        result = self.run_ok(['photos', 'out', ''])
        self.assertEqual(result.report['namespace']['prefix'], '')
        self.assertEqual(result.report['namespace']['file_name'], 'rename.txt')
        self.assertTrue(os.path.exists(self.path('out', 'rename.txt')))


class Namespace(ModuleCase):
    RUN_NAMES = set(['__builtins__', '__test__', 'sys', 'os', 'uuid', 'shutil', 'from_dir', 'to_dir',
                     'prefix', 'file_name', 'rename_file', 'paths', 'num', 'i', 'from_file', 'name',
                     'basename', 'ext', 'to_name', 'to_file'])
    HOST_NAMES = set(['__name__', '__doc__', '__package__', '__file__', '__loader__', '__spec__'])

    def check_common(self, ns):
        self.assertEqual(ns['__builtins__'], ('module', BUILTINS))
        for m in ('sys', 'os', 'uuid', 'shutil'):
            self.assertEqual(ns[m], ('module', m))
        self.assertEqual(ns['__test__'], ('dict', 0))
        self.assertEqual(ns['__name__'], 'varnolt')
        self.assertEqual(ns['__doc__'], None)
        # The module under test, from where it was built or installed.
        folder = lambda p: os.path.normcase(os.path.realpath(p))
        self.assertEqual(folder(os.path.dirname(ns['__file__'])), folder(MODULE_DIR))
        for k, v in ns.items():
            self.assertFalse(isinstance(v, tuple) and v[0] == 'callable', (k, v))

    def test_after_a_directory_run(self):
        self.photos('photos', ['bb.jpg', 'aa.jpg'])
        self.write('photos/c.txt', b'c')
        before = ('_refs_of = ["paths", "names", "rename_file", "to_file", "to_name", "basename", "ext",'
                  ' "name", "from_file", "from_dir", "to_dir", "prefix", "file_name", "__test__"]\n')
        r = self.run_ok(['photos', 'out', 'p_'], before=before).report
        ns, ns_refs = r['namespace'], r['refs']
        self.check_common(ns)
        self.assertEqual(set(ns) - self.HOST_NAMES, self.RUN_NAMES | set(['names']))
        listing = os.listdir(self.path('photos'))
        self.assertEqual(ns['from_dir'], 'photos')
        self.assertEqual(ns['to_dir'], 'out')
        self.assertEqual(ns['prefix'], 'p_')
        self.assertEqual(ns['file_name'], 'p_rename.txt')
        self.assertEqual(ns['rename_file'], ('file', os.path.join('out', 'p_rename.txt'), True))
        self.assertEqual(ns['names'], listing)
        paths = [os.path.join('photos', n) for n in listing if n.endswith('.jpg')]
        self.assertEqual(ns['paths'], paths)
        self.assertEqual(ns['num'], 2)
        self.assertEqual(ns['i'], 1)
        self.assertEqual(ns['from_file'], paths[1])
        self.assertEqual(ns['name'], os.path.basename(paths[1]))
        self.assertEqual((ns['basename'], ns['ext']), os.path.splitext(ns['name']))
        self.assertTrue(SHORT_NAME.match(ns['to_name'][len('p_'):]), ns['to_name'])
        self.assertEqual(ns['to_file'], os.path.join('out', ns['to_name']))
        # Reference hygiene: each value is held by the namespace, by the
        # copy of it that the interpreter keeps of a module initialised in
        # one phase and by getrefcount's argument, and by nothing of the
        # module's.
        held = 2 + SINGLE_PHASE
        expected_refs = dict((k, held) for k in ns_refs)
        for shared in ('from_dir', 'to_dir', 'prefix'):  # also in sys.argv
            expected_refs[shared] = held + 1
        expected_refs['from_file'] = held + 1  # also in paths
        self.assertEqual(ns_refs, expected_refs)

    def test_after_a_list_file_run(self):
        self.photos('photos', ['a.jpg'])
        self.write('list.txt', b'photos/a.jpg\nphotos/none.txt\n')
        before = '_refs_of = ["f", "lines", "line", "paths"]\n'
        r = self.run_ok(['list.txt', 'out'], before=before).report
        ns = r['namespace']
        self.check_common(ns)
        self.assertEqual(set(ns) - self.HOST_NAMES, self.RUN_NAMES | set(['f', 'lines', 'line']))
        self.assertEqual(ns['prefix'], None)
        self.assertEqual(ns['file_name'], 'rename.txt')
        # The run closes the list file once its lines are read.
        self.assertEqual(ns['f'], ('file', 'list.txt', True))
        self.assertEqual(ns['lines'], ['photos/a.jpg\n', 'photos/none.txt\n'])
        self.assertEqual(ns['line'], 'photos/none.txt\n')
        self.assertEqual(ns['paths'], ['photos/a.jpg'])
        self.assertEqual(ns['name'], 'a.jpg')
        held = 2 + SINGLE_PHASE  # as after a directory run
        self.assertEqual(r['refs'], {'f': held, 'lines': held, 'line': held + 1, 'paths': held})

    def test_after_a_run_that_selected_nothing(self):
        self.write('photos/a.JPG', b'x')
        ns = self.run_ok(['photos', 'out']).report['namespace']
        self.check_common(ns)
        self.assertEqual(ns['paths'], [])
        self.assertEqual(ns['num'], 0)
        for unbound in ('i', 'from_file', 'basename', 'ext', 'to_name', 'to_file'):
            self.assertNotIn(unbound, ns)
        self.assertEqual(ns['name'], 'a.JPG')
        self.assertEqual(self.read('out/rename.txt'), b'')

    def test_after_an_empty_list_file(self):
        self.write('list.txt', b'')
        ns = self.run_ok(['list.txt', 'out']).report['namespace']
        self.assertEqual(ns['paths'], [])
        self.assertEqual(ns['num'], 0)
        self.assertEqual(ns['lines'], [])
        for unbound in ('i', 'from_file', 'to_name', 'line', 'name'):
            self.assertNotIn(unbound, ns)


class Failures(ModuleCase):
    def test_line_5_no_arguments(self):
        r = self.run_module([])
        self.assert_failure(r, 5, 'IndexError', 'list index out of range')
        self.assertEqual(os.listdir(self.dir), ['.report'])

    def test_line_5_as_the_interpreter_prints_it(self):
        r = self.run_module([], harness=False, before='import varnolt')
        self.assertEqual(r.returncode, 1)
        err = r.err.decode('utf-8')
        if not SOURCE_POSITION:
            self.assertIn('File "varnolt.py", line 5, in init varnolt', err)
        self.assertTrue(err.rstrip().endswith('IndexError: list index out of range'), err)

    def test_line_6_one_argument(self):
        r = self.run_module(['photos'])
        self.assert_failure(r, 6, 'IndexError', 'list index out of range')
        self.assertEqual(r.report['namespace']['from_dir'], 'photos')
        self.assertEqual(os.listdir(self.dir), ['.report'])

    def test_line_13_destination_cannot_be_created(self):
        self.write('afile', b'')
        r = self.run_module(['photos', 'afile/sub'], after=reference('os.makedirs(_sys.argv[2])'))
        self.assert_failure(r, 13, *r.report['reference'])
        self.assertEqual(r.report['type'], PY3_NOT_A_DIR if PY3 else PY2_OS_ERROR)

    def test_line_19_mapping_log_cannot_be_opened(self):
        self.write('afile', b'')
        r = self.run_module(['photos', 'afile'],
                            after=reference('open(os.path.join(_sys.argv[2], "rename.txt"), "w")'))
        self.assert_failure(r, 19, *r.report['reference'])
        self.assertEqual(r.report['type'], PY3_NOT_A_DIR if PY3 else 'IOError')

    def test_line_19_prefix_with_missing_folder(self):
        os.mkdir(self.path('out'))
        r = self.run_module(['photos', 'out', 'no/such_'])
        self.assert_failure(r, 19, 'FileNotFoundError' if PY3 else 'IOError')

    def test_line_31_listing_fails(self):
        r = self.run_module(['missing', 'out'], after=reference('os.listdir(_sys.argv[1])'))
        self.assert_failure(r, 31, *r.report['reference'])
        self.assertEqual(r.report['type'], 'FileNotFoundError' if PY3 else PY2_OS_ERROR)
        if WINDOWS and PY3:
            # os's errors carry the Windows code there.
            self.assertTrue(r.report['message'].startswith('[WinError 3] '), r.report)
        # The mapping log was created before the source was looked at.
        self.assertEqual(self.read('out/rename.txt'), b'')

    def test_line_48_copy_fails_at_the_third_image(self):
        self.photos('photos', ['a.jpg', 'b.jpg'])
        self.write('list.txt', b'photos/a.jpg\nphotos/b.jpg\nphotos/missing.jpg\nphotos/a.jpg\n')
        after = (reference('shutil.copy("photos/missing.jpg", "elsewhere")') +
                 '_report["log"] = open("out/rename.txt", "rb").read()\n'
                 '_report["listing"] = sorted(_os.listdir("out"))\n')
        r = self.run_module(['list.txt', 'out'], before='import os as _os', after=after)
        host_entries = self.assert_failure(r, 48, *r.report['reference'])
        self.assertEqual(r.report['type'], 'FileNotFoundError' if PY3 else 'IOError')
        # The module copies by itself while shutil.copy is shutil's own: no
        # entries of the interpreter's follow ours then, and any that do are
        # shutil's.
        for e in host_entries:
            self.assertTrue(os.path.basename(e[0]).startswith('shutil'), host_entries)
        # Earlier images keep their copies and lines; the lines are on disk
        # while the process still runs; the failed copy left no file.
        log = r.report['log'].decode('utf-8').splitlines()
        self.assertEqual([l[:30].rstrip() for l in log], ['a.jpg', 'b.jpg'])
        self.assertEqual(r.report['listing'], sorted(['rename.txt'] + [l[34:] for l in log]))
        self.assertEqual(len(r.out.decode('utf-8').splitlines()), 2)
        ns = r.report['namespace']
        self.assertEqual(ns['rename_file'], ('file', os.path.join('out', 'rename.txt'), True))
        self.assertEqual(ns['from_file'], 'photos/missing.jpg')
        self.assertEqual(ns['i'], 2)

    def test_line_51_stdout_not_writable(self):
        # CPython 3's print() writes nothing while sys.stdout is None: every
        # image is copied. CPython 2.7's print statement fails, after the
        # first image's copy and mapping line.
        self.photos('photos', ['a.jpg', 'b.jpg'])
        after = (reference('None.write') +
                 '_report["log"] = open("out/rename.txt", "rb").read()\n')
        r = self.run_module(['photos', 'out'], before='import sys\nsys.stdout = None', after=after)
        if PY3:
            self.assertTrue(r.report['ok'], r)
            self.assertEqual(len(r.report['log'].splitlines()), 2)
            self.assertEqual(len(self.listing('out')), 3)
            return
        self.assert_failure(r, 51, *r.report['reference'])
        self.assertEqual(r.report['type'], 'AttributeError')
        self.assertEqual(len(r.report['log'].splitlines()), 1)
        self.assertEqual(len(self.listing('out')), 2)

    @unittest.skipIf(not PY3, 'CPython 2.7: print is a statement')
    def test_line_51_through_a_replaced_print(self):
        # A print of the caller's gets each line, as print(line) would pass
        # it; one that fails ends the run at line 51 with its error.
        self.photos('photos', ['a.jpg', 'b.jpg'])
        before = ('import builtins\n'
                  '_real_print = builtins.print\n'
                  '_lines = []\n'
                  'def _print(*a, **k): _lines.append((a, k))\n'
                  'builtins.print = _print\n'
                  'def _restore(): builtins.print = _real_print\n')
        r = self.run_ok(['photos', 'out'], before=before, after='_restore()\n_report["lines"] = _lines\n')
        self.assertEqual(r.out, b'')
        log = self.read('out/rename.txt').decode('utf-8').splitlines()
        self.assertEqual(r.report['lines'], [(('%d/2 %s' % (k + 1, l),), {}) for k, l in enumerate(log)])
        before = before.replace('_lines.append((a, k))', 'raise ValueError("no print")')
        r = self.run_module(['photos', 'out'], before=before)
        self.assert_failure(r, 51, 'ValueError', 'no print')

    def test_line_51_lost_sys_stdout(self):
        self.photos('photos', ['a.jpg', 'b.jpg'])
        after = '_report["log"] = open("out/rename.txt", "rb").read()\n'
        r = self.run_module(['photos', 'out'], before='import sys\ndel sys.stdout', after=after)
        self.assert_failure(r, 51, 'RuntimeError', 'lost sys.stdout')
        self.assertEqual(len(r.report['log'].splitlines()), 1)
        self.assertEqual(len(self.listing('out')), 2)

    def test_line_19_open_missing_from_builtins(self):
        before = 'import %s as _b\n_saved = _b.open\ndel _b.open\ndef _restore(): _b.open = _saved\n' % BUILTINS
        r = self.run_module(['photos', 'out'], before=before)
        self.assert_failure(r, 19, 'NameError', "name 'open' is not defined")
        self.assertFalse(os.path.exists(self.path('out')))

    def test_line_38_range_missing_from_builtins(self):
        before = 'import %s as _b\n_saved = _b.range\ndel _b.range\ndef _restore(): _b.range = _saved\n' % BUILTINS
        r = self.run_module(['photos', 'out'], before=before)
        self.assert_failure(r, 38, 'NameError', "name 'range' is not defined")

    def test_lines_2_and_3_imports_fail(self):
        for line, module in ((2, 'uuid'), (3, 'shutil')):
            r = self.run_module(['photos', 'out'], before='import sys\nsys.modules[%r] = None' % module)
            self.assert_failure(r, line, 'ModuleNotFoundError' if PY3 else 'ImportError')

    def test_line_50_copy_whose_line_cannot_be_written_is_removed(self):
        # The log lists exactly the copies made: the copy whose mapping line
        # fails is removed again, through os.remove.
        self.photos('photos', ['a.jpg', 'b.jpg'])
        before = ('import %s as _b\n'
                  'import os as _os\n'
                  '_real_open = _b.open\n'
                  'class _Log(object):\n'
                  '    def __init__(self): self.lines = 0\n'
                  '    def write(self, s):\n'
                  '        self.lines += 1\n'
                  '        if self.lines == 2: raise IOError(28, "No space left on device")\n'
                  '    def close(self): pass\n'
                  'def _open(p, *a, **k):\n'
                  '    if p.endswith("rename.txt"): return _Log()\n'
                  '    return _real_open(p, *a, **k)\n'
                  '_b.open = _open\n' % BUILTINS)
        after = '_b.open = _real_open\n_report["listing"] = sorted(_os.listdir("out"))\n'
        r = self.run_module(['photos', 'out'], before=before, after=after)
        self.assert_failure(r, 50, 'OSError' if PY3 else 'IOError')
        self.assertEqual(len(r.report['listing']), 1, r.report['listing'])
        self.assertNotIn(r.report['namespace']['to_name'], r.report['listing'])

    def test_failed_copy_leaves_no_file(self):
        self.photos('photos', ['a.jpg'])
        before = ('import shutil\n'
                  'class Boom(Exception): pass\n'
                  'def _partial(a, b):\n'
                  '    f = open(b, "wb"); f.write(b"half"); f.close()\n'
                  '    raise Boom("disk full")\n'
                  'shutil.copy = _partial\n')
        r = self.run_module(['photos', 'out'], before=before)
        self.assert_failure(r, 48, 'Boom', 'disk full')
        self.assertEqual(self.listing('out'), ['rename.txt'])

    def test_missing_source_leaves_no_file(self):
        self.write('list.txt', b'nothing/here.jpg\n')
        r = self.run_module(['list.txt', 'out'])
        self.assert_failure(r, 48, 'FileNotFoundError' if PY3 else 'IOError')
        self.assertEqual(self.listing('out'), ['rename.txt'])

    @unittest.skipIf(not WINDOWS, 'Windows: a device name (NUL, CON, COM1, with any extension) in any folder')
    def test_device_names_are_no_files_on_disk(self):
        # A prefix NUL. sends the log and the copies to the NUL device: the
        # run fails where such a file is created instead of ending with
        # nothing on disk. (before, line, file): the log first; a copy, with
        # the log kept elsewhere by a replaced open, by the module's own copy
        # and through a wrapped shutil.copy.
        self.photos('photos', ['a.jpg'])
        elsewhere = ('import %s as _b\n'
                     '_real_open = _b.open\n'
                     'def _open(p, *a, **k):\n'
                     '    if p.endswith("rename.txt"): p = "elsewhere.txt"\n'
                     '    return _real_open(p, *a, **k)\n'
                     '_b.open = _open\n'
                     'def _restore(): _b.open = _real_open\n' % BUILTINS)
        cases = [('', 19, 'NUL.rename.txt'), (elsewhere, 48, 'NUL.abcd0001.jpg'),
                 (elsewhere + WRAPPED_COPY, 48, 'NUL.abcd0001.jpg')]
        for before, line, name in cases:
            remove_tree(self.path('out'))
            r = self.run_module(['photos', 'out', 'NUL.'], before=COUNTED_UUIDS + before)
            self.assert_failure(r, line, 'OSError')
            self.assertEqual((r.report['errno'], r.report['filename']), (22, os.path.join('out', name)))
            self.assertEqual(self.listing('out'), [])

    @unittest.skipIf(PY3, 'CPython 2.7 only: CPython 3 discards a module whose initialisation failed')
    def test_module_stays_in_sys_modules_after_a_failure(self):
        r = self.run_module(['missing', 'out'])
        self.assert_failure(r, 31, PY2_OS_ERROR)
        self.assertTrue(r.report['in_sys_modules'])
        self.assertEqual(r.report['namespace_from'], 'sys.modules')
        ns = r.report['namespace']
        self.assertEqual((ns['from_dir'], ns['to_dir'], ns['prefix'], ns['paths']), ('missing', 'out', None, []))
        self.assertEqual(ns['rename_file'], ('file', os.path.join('out', 'rename.txt'), True))

    @unittest.skipIf(not PY3, 'CPython 3')
    def test_values_readable_from_the_traceback_entry(self):
        r = self.run_module(['missing', 'out'])
        self.assert_failure(r, 31, 'FileNotFoundError')
        self.assertFalse(r.report['in_sys_modules'])
        self.assertEqual(r.report['namespace_from'], 'frame')
        ns = r.report['namespace']
        self.assertEqual((ns['from_dir'], ns['to_dir'], ns['prefix'], ns['paths']), ('missing', 'out', None, []))


class ReplacedOperations(ModuleCase):
    def test_replaced_shutil_copy_is_used(self):
        self.photos('photos', ['a.jpg', 'b.jpg'])
        before = ('import shutil\n'
                  '_calls = []\n'
                  'def _copy(a, b):\n'
                  '    _calls.append((a, b))\n'
                  '    f = open(b, "w"); f.write("fake"); f.close()\n'
                  'shutil.copy = _copy\n')
        r = self.run_ok(['photos', 'out'], before=before, after='_report["calls"] = _calls\n')
        names = [n for n in os.listdir(self.path('photos')) if n.endswith('.jpg')]
        log = self.read('out/rename.txt').decode('utf-8').splitlines()
        to_files = [os.path.join('out', l[34:]) for l in log]
        self.assertEqual(r.report['calls'], [(os.path.join('photos', n), t) for n, t in zip(names, to_files)])
        for t in to_files:
            self.assertEqual(self.read(t), b'fake')

    def test_replaced_sys_stdout_is_used(self):
        self.photos('photos', ['a.jpg', 'b.jpg'])
        before = ('import sys\n'
                  'class _Out(object):\n'
                  '    def __init__(self): self.parts = []\n'
                  '    def write(self, s): self.parts.append(s)\n'
                  '    def flush(self): pass\n'
                  '_out = _Out()\n'
                  'sys.stdout = _out\n')
        r = self.run_ok(['photos', 'out'], before=before, after='_report["parts"] = _out.parts\n')
        log = self.read('out/rename.txt').decode('utf-8').splitlines()
        expected = []
        for k, line in enumerate(log):
            expected += ['{0}/{1} {2:30} -> {3}'.format(k + 1, 2, line[:30].rstrip(), line[34:]), '\n']
        self.assertEqual(r.report['parts'], expected)
        self.assertEqual(r.out, b'')

    def test_replaced_os_path_split_may_give_any_sequence(self):
        # The run takes os.path.split(p)[1] and then [0], by indexing.
        self.photos('photos', ['a.jpg', 'b.jpg'])
        os.mkdir(self.path('out'))
        before = ('import os\n'
                  '_reads = []\n'
                  '_real_split = os.path.split\n'
                  'class _Parts(object):\n'
                  '    def __init__(self, p): self.parts = _real_split(p)\n'
                  '    def __getitem__(self, k):\n'
                  '        _reads.append(k)\n'
                  '        return self.parts[k]\n'
                  'os.path.split = _Parts\n')
        r = self.run_ok(['photos', 'out'], before=before, after='_report["reads"] = _reads\n')
        self.assertEqual(r.report['reads'], [1, 0, 1, 0])
        names = [n for n in os.listdir(self.path('photos')) if n.endswith('.jpg')]
        log = self.read('out/rename.txt').decode('utf-8').splitlines()
        self.assertEqual([l[:30].rstrip() for l in log], names)
        self.assertEqual(r.report['namespace']['name'], names[-1])

    def test_line_40_split_without_a_second_part(self):
        self.photos('photos', ['a.jpg'])
        os.mkdir(self.path('out'))
        before = ('import os\n'
                  '_real_split = os.path.split\n'
                  'os.path.split = lambda p: (p,)\n'
                  'def _restore(): os.path.split = _real_split\n')
        r = self.run_module(['photos', 'out'], before=before)
        self.assert_failure(r, 40, 'IndexError', 'tuple index out of range')
        self.assertEqual(self.listing('out'), ['rename.txt'])

    def test_splitext_result_unpacked_as_the_interpreter_unpacks_it(self):
        # basename, ext = os.path.splitext(name) with a result that is no
        # tuple of two: the interpreter's own error for it, worded as this
        # interpreter words it.
        self.photos('photos', ['a.jpg'])
        cases = [
            ('[_n, ".jpg", ""]', 'ValueError'),
            ('(_n, ".jpg", "")', 'ValueError'),
            ('iter([_n, ".jpg", ""])', 'ValueError'),
            ('{_n: 1, ".jpg": 2, "": 3}', 'ValueError'),
            ('[_n]', 'ValueError'),
            ('(_n,)', 'ValueError'),
            ('7', 'TypeError'),
        ]
        for result, error_type in cases:
            remove_tree(self.path('out'))
            before = 'import os\nos.path.splitext = lambda _n: %s\n' % result
            r = self.run_module(['photos', 'out'], before=before,
                                after=reference('basename, ext = os.path.splitext("a.jpg")'))
            self.assert_failure(r, 41, error_type)
            self.assertEqual((r.report['type'], r.report['message']), r.report['reference'], result)
            self.assertEqual(self.listing('out'), ['rename.txt'])

    def test_a_lookup_that_raises_ends_the_step(self):
        # A key of the caller's in a module's dictionary whose comparison
        # raises, on a hash collision with a name that shutil.copy or
        # uuid.uuid1 looks up: the run ends at that step with the error,
        # as the interpreter's lookup raises it, and leaves no copy that is
        # not listed. Armed before the run, and at the second image.
        self.photos('photos', ['a.jpg', 'b.jpg', 'c.jpg'])
        collide = ('import os, shutil, uuid\n'
                   '_armed = []\n'
                   'class _Colliding(object):\n'
                   '    def __init__(self, name): self.name = name\n'
                   '    def __hash__(self): return hash(self.name)\n'
                   '    def __eq__(self, other):\n'
                   '        if _armed:\n'
                   '            raise RuntimeError("compared with %%r" %% (other,))\n'
                   '        return NotImplemented\n'
                   '_d = vars(%(module)s)\n'
                   '_v = _d.pop(%(name)r)\n'
                   '_d[_Colliding(%(name)r)] = 1\n'
                   '_d[%(name)r] = _v\n'
                   '_images = [0]\n'
                   '_real_split = os.path.split\n'
                   'def _split(p):\n'
                   '    _images[0] += 1\n'
                   '    if _images[0] == %(at)d:\n'
                   '        _armed.append(1)\n'
                   '    return _real_split(p)\n'
                   'os.path.split = _split\n'
                   'def _restore(): del _armed[:]\n')
        cases = [('shutil', 'copyfile', 48, 'shutil.copy("photos/a.jpg", "reference.jpg")'),
                 ('uuid', 'UUID', 42, 'import uuid\n    str(uuid.uuid1())')]
        for module, name, line, statement in cases:
            for at in (2, 3):  # the split of the destination, then of the first image
                remove_tree(self.path('out'))
                before = collide % {'module': module, 'name': name, 'at': at}
                r = self.run_module(['photos', 'out'], before=before,
                                    after='_armed.append(1)\n' + reference(statement))
                self.assert_failure(r, line, 'RuntimeError')
                self.assertEqual((r.report['type'], r.report['message']), r.report['reference'], (module, at))
                log = self.read('out/rename.txt').decode('utf-8').splitlines()
                self.assertEqual(len(log), at - 2, (module, at))
                self.assertEqual(sorted(l.rsplit(' ', 1)[1] for l in log) + ['rename.txt'], self.listing('out'))

    def test_names_answer_endswith_with_their_own_method(self):
        # A name's endswith is the one its class or the name itself defines.
        self.photos('photos', ['a.jpg', 'b.jpeg', 'c.png', 'd.gif'])
        before = ('import os\n'
                  '_real_listdir = os.listdir\n'
                  'class _Name(str):\n'
                  '    def endswith(self, s): return str.endswith(self, (s, ".jpeg"))\n'
                  'def _listdir(p):\n'
                  '    names = [_Name(n) for n in _real_listdir(p)]\n'
                  '    for n in names:\n'
                  '        if n == "c.png": n.endswith = lambda s: True\n'
                  '    return names\n'
                  'os.listdir = _listdir\n')
        self.run_ok(['photos', 'out'], before=before)
        log = self.read('out/rename.txt').decode('utf-8').splitlines()
        self.assertEqual(sorted(l[:30].rstrip() for l in log), ['a.jpg', 'b.jpeg', 'c.png'])
        copies = [l[34:] for l in log]
        self.assertEqual([os.path.splitext(t)[1] for t in copies], [os.path.splitext(l[:30].rstrip())[1] for l in log])
        self.assertEqual(self.listing('out'), sorted(['rename.txt'] + copies))

    def test_mapping_log_written_through_its_own_methods(self):
        # The log is whatever the built-in open returned: its write and close
        # are the ones used.
        self.photos('photos', ['a.jpg', 'b.jpg'])
        before = ('import %s as _b\n'
                  '_real_open = _b.open\n'
                  '_log = []\n'
                  'class _Log(object):\n'
                  '    def write(self, s): _log.append(s)\n'
                  '    def close(self): _log.append(None)\n'
                  'def _open(p, *a, **k):\n'
                  '    if p.endswith("rename.txt"): return _Log()\n'
                  '    return _real_open(p, *a, **k)\n'
                  '_b.open = _open\n'
                  'def _restore(): _b.open = _real_open\n' % BUILTINS)
        r = self.run_ok(['photos', 'out'], before=before, after='_restore()\n_report["log"] = _log\n')
        log = r.report['log']
        self.assertEqual(log[-1], None)
        names = [n for n in os.listdir(self.path('photos')) if n.endswith('.jpg')]
        self.assertEqual([l[:30].rstrip() for l in log[:-1]], names)
        self.assertEqual([l[30:34] for l in log[:-1]], [' -> ', ' -> '])
        self.assertEqual(self.listing('out'), sorted(l[34:].rstrip('\n') for l in log[:-1]))

    def test_soft_space(self):
        self.photos('photos', ['a.jpg', 'b.jpg'])
        before = 'import sys\nsys.stdout.write("x")\nsys.stdout.softspace = 1\n'
        r = self.run_ok(['photos', 'out'], before=before,
                        after='_report["softspace"] = _sys.stdout.softspace\n')
        out = r.out.decode('utf-8')
        if PY3:
            # CPython 3 streams have no soft-space flag: no leading space.
            self.assertTrue(out.startswith('x1/2 '), out)
            self.assertEqual(r.report['softspace'], 1)
        else:
            self.assertTrue(out.startswith('x 1/2 '), out)
            self.assertTrue('\n2/2 ' in out, out)
            self.assertEqual(r.report['softspace'], 0)

    @unittest.skipIf(PY3, 'CPython 2.7 only')
    def test_soft_space_of_a_replaced_stream(self):
        self.photos('photos', ['a.jpg'])
        before = ('import sys\n'
                  'class _Out(object):\n'
                  '    softspace = 1\n'
                  '    def __init__(self): self.parts = []\n'
                  '    def write(self, s): self.parts.append(s)\n'
                  '    def flush(self): pass\n'
                  '_out = _Out()\n'
                  'sys.stdout = _out\n')
        r = self.run_ok(['photos', 'out'], before=before,
                        after='_report["parts"] = _out.parts\n_report["softspace"] = _out.softspace\n')
        self.assertEqual(r.report['parts'][0], ' ')
        self.assertEqual(r.report['parts'][2], '\n')
        self.assertEqual(len(r.report['parts']), 3)
        self.assertEqual(r.report['softspace'], 0)

    def test_no_overwrite_of_an_existing_file(self):
        self.photos('photos', ['a.jpg'])
        self.write('out/0000abcd.jpg', b'keep')
        before = ('import uuid\n'
                  '_real = uuid.uuid1\n'
                  '_calls = [0]\n'
                  'def _uuid1(*a, **k):\n'
                  '    _calls[0] += 1\n'
                  '    if _calls[0] == 1:\n'
                  '        return uuid.UUID("0000abcd-0000-1000-8000-000000000000")\n'
                  '    return _real()\n'
                  'uuid.uuid1 = _uuid1\n')
        r = self.run_ok(['photos', 'out'], before=before, after='_report["calls"] = _calls[0]\n')
        self.assertEqual(r.report['calls'], 2)
        self.assertEqual(self.read('out/0000abcd.jpg'), b'keep')
        to_name = r.report['namespace']['to_name']
        self.assertNotEqual(to_name, '0000abcd.jpg')
        self.assertEqual(self.read('out/' + to_name), self.read('photos/a.jpg'))
        self.assertEqual(self.read('out/rename.txt').decode('utf-8'), '{0:30} -> {1}{2}'.format('a.jpg', to_name, EOL))

    def test_no_free_name_at_all(self):
        self.photos('photos', ['a.jpg'])
        self.write('out/0000abcd.jpg', b'keep')
        before = ('import uuid\n'
                  'uuid.uuid1 = lambda: uuid.UUID("0000abcd-0000-1000-8000-000000000000")\n')
        r = self.run_module(['photos', 'out'], before=before)
        self.assert_failure(r, 48, 'FileExistsError' if PY3 else 'OSError')
        self.assertEqual(r.report['errno'], 17)
        self.assertEqual(self.read('out/0000abcd.jpg'), b'keep')
        self.assertEqual(self.listing('out'), ['0000abcd.jpg', 'rename.txt'])


    def test_a_name_with_a_format_of_its_own(self):
        # A replaced os.path.split gives the name as a str subclass: the
        # lines use its __format__.
        self.photos('photos', ['a.jpg'])
        before = ('import os\n'
                  '_real_split = os.path.split\n'
                  'class _Name(str):\n'
                  '    def __format__(self, fmt): return "<" + str.__format__(self, fmt) + ">"\n'
                  'def _split(p):\n'
                  '    head, tail = _real_split(p)\n'
                  '    return head, _Name(tail)\n'
                  'os.path.split = _split\n'
                  'def _restore(): os.path.split = _real_split\n')
        r = self.run_ok(['photos', 'out'], before=before)
        log = self.read('out/rename.txt').decode('utf-8')
        self.assertEqual(log[:36], '<' + 'a.jpg'.ljust(30) + '> -> ')
        self.assertEqual(r.out.decode('utf-8')[:40], '1/1 <' + 'a.jpg'.ljust(30) + '> -> ')

    def test_what_the_path_functions_reach_replaced_during_the_run(self):
        # (module, attribute): replaced, at the first image's UUID, by a
        # wrapper that counts its calls (from the code of those functions,
        # for what they reach). From then on the
        # run's os.path.join, split and splitext (join only, for the first
        # image) call it as often as the interpreter's functions do.
        self.photos('photos', ['a.jpg', 'b.jpg', 'c.jpg'])
        cases = [('os.path', 'join'), ('os.path', 'split'), ('os.path', 'splitext'), ('os', 'fspath'),
                 ('genericpath', '_splitext'), (BUILTINS, 'len'), (BUILTINS, 'isinstance'), ('os.path', 'os')]
        if WINDOWS and PY3:
            # ntpath's drives and both separators (its _get_sep is MSYS2's).
            cases += [('ntpath', 'splitdrive'), ('ntpath', '_get_bothseps')]
        else:
            cases += [(PATH_MODULE, '_get_sep')]
        if not PY3:
            cases = [c for c in cases if c[1] not in ('fspath', 'isinstance', '_get_sep', 'os')]
        # uuid1's first call loads the system's functions (3.7, 3.8), on
        # Windows looking for a library along PATH with os.path.join: loaded
        # before.
        for owner, name in cases:
            before = ('import os, sys, uuid, posixpath, ntpath, genericpath, %s\n'
                      'if hasattr(uuid, "_load_system_functions"): uuid._load_system_functions()\n'
                      'import varnolt_test_child as _child\n'
                      '_calls = _child.calls\n'
                      '_restore = _child.wrap_at_first_uuid(%s, "%s")\n' % (BUILTINS, owner, name))
            after = ('_n = len(_calls)\n'
                     'os.path.join("out", "abcd0001.jpg")\n'
                     '_report["join"] = len(_calls) - _n\n'
                     'os.path.split("photos/a.jpg")\n'
                     'os.path.splitext("a.jpg")\n'
                     '_report["splits"] = len(_calls) - _n - _report["join"]\n'
                     '_restore()\n'
                     '_report["calls"] = _n\n')
            shutil.rmtree(self.path('out'), ignore_errors=True)
            r = self.run_ok(['photos', 'out'], before=before, after=after)
            expected = 3 * r.report['join'] + 2 * r.report['splits']
            self.assertGreater(expected, 0, (owner, name, r.report))
            self.assertEqual(r.report['calls'], expected, (owner, name, r.report))
            self.assertEqual(len([n for n in os.listdir(self.path('out')) if n.endswith('.jpg')]), 3)


class Encoding(ModuleCase):
    NAME = b'caf\xe9.jpg'  # Latin-1, not valid UTF-8

    def check_copied(self, r, source_name):
        self.assertTrue(r.report['ok'], r)
        log = self.read('out/rename.txt')
        self.assertEqual(log[:30], self.NAME.ljust(30))
        self.assertEqual(log[30:34], b' -> ')
        self.assertTrue(log.endswith(EOL.encode('ascii')), log)
        to_name = log[34:-len(EOL)]
        self.assertTrue(SHORT_NAME.match(to_name.decode('ascii')), log)
        self.assertEqual(self.read(b'out/' + to_name), self.read(source_name))
        self.assertIn(self.NAME, r.out)

    @unittest.skipIf(WINDOWS and PY3, 'Windows, CPython 3: names are Unicode (a byte string path is UTF-8)')
    def test_name_that_is_not_utf8_in_a_folder(self):
        self.photos(b'photos', [self.NAME])
        r = self.run_module(['photos', 'out'], env={'PYTHONIOENCODING': 'utf-8:surrogateescape'})
        self.check_copied(r, b'photos/' + self.NAME)

    @unittest.skipIf(WINDOWS and PY3, 'Windows, CPython 3: names are Unicode (a byte string path is UTF-8)')
    def test_name_that_is_not_utf8_in_a_list_file(self):
        self.photos(b'photos', [self.NAME])
        self.write('list.txt', b'photos/' + self.NAME + b'\n')
        r = self.run_module(['list.txt', 'out'], env={'PYTHONIOENCODING': 'utf-8:surrogateescape'})
        self.check_copied(r, b'photos/' + self.NAME)

    @unittest.skipIf(not WINDOWS or PY3, "Windows, CPython 2.7: str paths are in the ANSI code page")
    def test_name_outside_the_ansi_code_page(self):
        # The interpreter's byte strings hold names in the ANSI code page: a
        # name outside it (Devanagari is in none) is listed with "?" for each
        # character it lacks, and its copy fails as the interpreter's own
        # open of that name fails.
        os.mkdir(self.path('photos'))
        f = open(os.path.join(self.path('photos'), u'\u0928\u092e.jpg'), 'wb')
        f.write(b'\xff\xd8\xff\xd9')
        f.close()
        r = self.run_module(['photos', 'out'])
        self.assert_failure(r, 48, 'IOError', "[Errno 22] invalid mode ('rb') or filename: 'photos\\\\??.jpg'")
        self.assertEqual((r.report['errno'], r.report['filename']), (22, os.path.join('photos', '??.jpg')))
        self.assertEqual(self.listing('out'), ['rename.txt'])
        self.assertEqual(self.read('out/rename.txt'), b'')

    @unittest.skipIf(not PY3, 'CPython 3: a strict stdout cannot print the name')
    def test_strict_stdout_fails_at_line_51_after_the_log_line(self):
        # As print() of the line fails: after the copy and its mapping line.
        if WINDOWS:
            # Windows: the name in Unicode, the log in the ANSI code page.
            name, logged, io_encoding = u'caf\xe9.jpg', u'caf\xe9.jpg'.encode(ANSI), 'ascii:strict'
        else:
            name, logged, io_encoding = self.NAME, self.NAME, 'utf-8:strict'
        self.photos(b'photos', [name])
        after = '_report["log"] = open("out/rename.txt", "rb").read()\n'
        r = self.run_module(['photos', 'out'], env={'PYTHONIOENCODING': io_encoding}, after=after)
        self.assert_failure(r, 51, 'UnicodeEncodeError')
        self.assertTrue(r.report['log'].startswith(logged), r.report['log'])

    @unittest.skipIf(not (WINDOWS and PY3), 'Windows, CPython 3: Unicode names, text files in the ANSI code page')
    def test_log_and_list_file_in_the_ansi_code_page(self):
        # Names are Unicode there, so any name is listed and copied; the
        # mapping log and a list file are in open()'s encoding, the ANSI code
        # page, as the interpreter's own open() writes and reads them: a name
        # outside it fails at its mapping line (50) with open()'s error, its
        # copy made; a list-file byte the code page lacks fails its reading
        # (25). (source names, list file bytes or None, line, reference)
        cafe, outside = u'caf\xe9.jpg', u'\u0928\u092e.jpg'  # Devanagari is in no ANSI code page
        cases = [([cafe], None, None, None),
                 ([cafe], (u'photos/' + cafe + u'\n').encode(ANSI), None, None),
                 ([outside], None, 50, 'open("elsewhere.txt", "w").write(%r)' % outside)]
        try:
            b'\x81'.decode(ANSI)
        except UnicodeDecodeError:
            cases.append(([cafe], b'photos/\x81.jpg\n', 25, 'open("list.txt").readlines()'))
        for names, listed, line, statement in cases:
            remove_tree(self.path('photos'))
            remove_tree(self.path('out'))
            self.photos('photos', names)
            if listed is not None:
                self.write('list.txt', listed)
            after = reference(statement) if statement else ''
            r = self.run_module(['list.txt' if listed is not None else 'photos', 'out'], after=after,
                                env={'PYTHONIOENCODING': 'utf-8'})
            log = self.read('out/rename.txt')
            if line is None:
                self.assertTrue(r.report['ok'], r)
                self.assertEqual(log[:30], cafe.encode(ANSI).ljust(30), log)
                to_name = log[34:-len(EOL)].decode('ascii')
                self.assertEqual(self.read('out/' + to_name), self.read('photos/' + cafe))
                self.assertIn(cafe.encode('utf-8'), r.out)
            else:
                self.assert_failure(r, line, *r.report['reference'])
                self.assertEqual(log, b'')
                # A copy whose mapping line could not be written is removed.
                self.assertEqual(self.listing('out'), ['rename.txt'])

    def test_lines_of_names_of_every_width_and_kind(self):
        # Names shorter than the log's column, as long and longer, of one-,
        # two- and four-byte characters: each line is the pattern's
        # format() of the name and its short name.
        names = [u'a.jpg', u'n' * 26 + u'.jpg', u'l' * 40 + u'.jpg', u'caf\xe9.jpg', u'\u5199\u771f.jpg',
                 u'\U0001f4f7.jpg']
        encoding = 'utf-8'
        if WINDOWS and PY3:
            # The log in the ANSI code page: only names it holds.
            names = names[:4]
            encoding = ANSI
        self.photos(b'photos', [n.encode('utf-8') for n in names])
        r = self.run_ok(['photos', 'out'])
        text = (lambda b: b.decode(encoding)) if PY3 else (lambda b: b)
        out_text = (lambda b: b.decode('utf-8')) if PY3 else (lambda b: b)
        log = self.read('out/rename.txt').splitlines(True)
        out = r.out.splitlines()
        self.assertEqual(len(log), len(names))
        seen = []
        # Windows: the log's lines end in "\r\n" (text mode).
        eol = b'\r\n' if WINDOWS else b'\n'
        for k, line in enumerate(log):
            name, to_name = line[:-len(eol)].rsplit(b' -> ', 1)
            name = name.rstrip(b' ')
            seen.append(name.decode(encoding))
            self.assertEqual(text(line), '{:30} -> {}'.format(text(name), text(to_name)) + text(eol))
            self.assertEqual(out_text(out[k]), '{}/{} {:30} -> {}'.format(k + 1, len(names), text(name), text(to_name)))
        self.assertEqual(sorted(seen), sorted(names))


# Short names from a counter instead of the clock, so that two runs on the
# same input copy to the same names.
COUNTED_UUIDS = ('import uuid\n'
                 '_uuids = [0]\n'
                 'def _uuid1():\n'
                 '    _uuids[0] += 1\n'
                 '    return uuid.UUID("%08x-0000-1000-8000-000000000000" % (0xabcd0000 + _uuids[0]))\n'
                 'uuid.uuid1 = _uuid1\n')

# Short names for runs racing into one destination: one of the first four
# counted names from the first that no file has yet. Both runs draw from the
# same few names, so they often try the same one; the choice among four
# keeps a run that is slower than the other (a loaded machine) from losing
# every draw of one image to it.
RACING_UUIDS = ('import os, random, sys, uuid\n'
                '_next = [1]\n'
                '_pick = random.Random(sys.argv[1])\n'
                'def _uuid1():\n'
                '    while os.path.lexists(os.path.join("out", "abcd%04x.jpg" % _next[0])):\n'
                '        _next[0] += 1\n'
                '    k = _next[0] + _pick.randrange(4)\n'
                '    return uuid.UUID("%08x-0000-1000-8000-000000000000" % (0xabcd0000 + k))\n'
                'uuid.uuid1 = _uuid1\n')

# shutil.copy behind a wrapper: the module then creates the copy's file and
# calls the wrapper, which calls the interpreter's shutil.copy.
WRAPPED_COPY = ('import shutil\n'
                '_real_copy = shutil.copy\n'
                'def _copy(a, b):\n'
                '    return _real_copy(a, b)\n'
                'shutil.copy = _copy\n')

ERROR_FIELDS = ('ok', 'type', 'message', 'errno', 'filename', 'filename2')

# uuid1 on its own clock path instead of the system's generator (as on an
# interpreter without one), with a node and a last timestamp set, far ahead
# of the clock: from there on the timestamps, and so the short names
# 12340001.jpg, 12340002.jpg, ..., are known.
CLOCK_BASE = 0x0ffffff012340000
CLOCK_PATH = ('import uuid, random, time\n'
              'import varnolt_test_child\n'
              'varnolt_test_child.use_clock_path(%d)\n' % CLOCK_BASE)
# What uuid1's clock path asks of the random generator for each UUID.
RANDOM_DRAW = 'random.getrandbits(14)' if PY3 else 'random.randrange(1 << 14)'

# Counts the calls of uuid1 (the interpreter's, under any name) while the
# run goes on.
PROFILED_UUID1 = ('import sys as _s\n'
                  '_uuid1_calls = []\n'
                  'def _profile(frame, event, arg):\n'
                  '    if event == "call" and frame.f_code.co_name == "uuid1":\n'
                  '        _uuid1_calls.append(1)\n'
                  '_s.setprofile(_profile)\n')
PROFILE_REPORT = '_s.setprofile(None)\n_report["uuid1_calls"] = len(_uuid1_calls)\n'
# CPython 2.7 on Windows has no system generator: uuid1 takes its clock
# path, whose node (a UUID of the system's) its first call learns. The
# module leaves the draws to uuid1 until the node is known.
LEARN_NODE = 'import uuid\nuuid.getnode()\n' if WINDOWS else ''


class Uuids(ModuleCase):
    """The UUIDs the module draws itself while uuid.uuid1 and what it
    reaches are the interpreter's own, and uuid1 called for every image
    from the moment a caller replaced any of it."""

    def short_names(self):
        return [l[34:] for l in self.read('out/rename.txt').decode('utf-8').splitlines()]

    def test_drawn_by_the_module_while_uuid1_is_the_interpreters_own(self):
        self.photos('photos', ['a.jpg', 'b.jpg', 'c.jpg'])
        r = self.run_ok(['photos', 'out'], before=PROFILED_UUID1, after=PROFILE_REPORT)
        # On Windows the first image's UUID is uuid1's, which learns the node.
        self.assertEqual(r.report['uuid1_calls'], 1 if WINDOWS else 0)
        names = self.short_names()
        self.assertEqual(len(set(names)), 3, names)
        for n in names:
            self.assertTrue(SHORT_NAME.match(n), n)

    def test_clock_path_keeps_the_last_timestamp_and_the_random_state(self):
        # The module's draws keep uuid._last_timestamp and take from the
        # random generator as uuid1 would; uuid1 called afterwards goes on
        # from the module's last timestamp.
        self.photos('photos', ['a.jpg', 'b.jpg', 'c.jpg'])
        after = (PROFILE_REPORT +
                 '_report["last"] = uuid._last_timestamp\n'
                 '_report["random"] = random.random()\n'
                 'random.seed(5)\n'
                 'for _k in range(3): ' + RANDOM_DRAW + '\n'
                 '_report["expected_random"] = random.random()\n'
                 '_report["next"] = str(uuid.uuid1())\n')
        r = self.run_ok(['photos', 'out'], before=CLOCK_PATH + PROFILED_UUID1, after=after)
        self.assertEqual(r.report['uuid1_calls'], 0)
        self.assertEqual(self.short_names(), ['12340001.jpg', '12340002.jpg', '12340003.jpg'])
        self.assertEqual(r.report['last'], CLOCK_BASE + 3)
        self.assertEqual(r.report['random'], r.report['expected_random'])
        self.assertEqual(r.report['next'][:8], '12340004')
        self.assertTrue(r.report['next'].endswith('-0123456789ab'), r.report['next'])

    def test_a_taken_name_draws_again(self):
        self.photos('photos', ['a.jpg'])
        self.write('out/12340001.jpg', b'keep')
        r = self.run_ok(['photos', 'out'], before=CLOCK_PATH, after='_report["last"] = uuid._last_timestamp\n')
        self.assertEqual(self.read('out/12340001.jpg'), b'keep')
        self.assertEqual(self.short_names(), ['12340002.jpg'])
        self.assertEqual(self.read('out/12340002.jpg'), self.read('photos/a.jpg'))
        self.assertEqual(r.report['last'], CLOCK_BASE + 2)

    def test_replaced_before_the_run_is_called_for_every_image(self):
        # (setup, object, attribute, which calls count): each replacement,
        # a wrapper of the original, is called as often as three calls of
        # uuid.uuid1 call it.
        self.photos('photos', ['a.jpg', 'b.jpg', 'c.jpg'])
        every = 'True'
        from_uuid = 'len(a) > 1 and isinstance(a[1], dict) and a[1].get("__name__") == "uuid"'
        # On Windows the node is learnt first: learning it makes a UUID.
        cases = [(LEARN_NODE, 'uuid', 'uuid1', every), (LEARN_NODE, 'uuid.UUID', '__init__', every),
                 (LEARN_NODE, 'uuid.UUID', '__str__', every),
                 (CLOCK_PATH, 'uuid', 'uuid1', every), (CLOCK_PATH, 'uuid', 'getnode', every),
                 (CLOCK_PATH, 'time', 'time_ns' if sys.version_info >= (3, 8) else 'time', every),
                 (CLOCK_PATH, 'random', 'getrandbits' if PY3 else 'randrange', every),
                 (CLOCK_PATH, BUILTINS, '__import__', from_uuid)]
        # uuid1's first call loads the system's generator (3.7, 3.8): loaded
        # before it is replaced.
        loaded = 'import uuid\nif hasattr(uuid, "_load_system_functions"): uuid._load_system_functions()\n'
        if sys.version_info < (3, 7):
            if not WINDOWS:  # Windows: no system generator
                cases += [('', 'uuid', '_uuid_generate_time', every), ('', 'ctypes', 'create_string_buffer', every)]
        elif not WINDOWS:  # Windows: no system generator, uuid1 takes its clock path
            cases += [(loaded, 'uuid', '_generate_time_safe', every), ('', 'uuid', 'SafeUUID', every)]
        if (3, 7) <= sys.version_info < (3, 9):
            # (On Windows getnode's first call loads them too.)
            cases += [(LEARN_NODE, 'uuid', '_load_system_functions', every)]
        for setup, owner, name, counted in cases:
            before = (setup +
                      'import uuid, time, random, ctypes, %s\n'
                      'import varnolt_test_child as _child\n'
                      '_calls = _child.calls\n'
                      '_restore = _child.wrap(%s, "%s", lambda *a, **k: %s)\n' % (BUILTINS, owner, name, counted))
            after = ('_n = len(_calls)\n'
                     'str(uuid.uuid1())\n'
                     '_report["per_uuid1"] = len(_calls) - _n\n'
                     '_report["calls"] = _n\n')
            shutil.rmtree(self.path('out'), ignore_errors=True)
            r = self.run_ok(['photos', 'out'], before=before, after=after)
            self.assertGreater(r.report['per_uuid1'], 0, (owner, name))
            self.assertEqual(r.report['calls'], 3 * r.report['per_uuid1'], (setup, owner, name, r.report))
            self.assertEqual(len(set(self.short_names())), 3)

    @unittest.skipIf(sys.version_info >= (3, 7), 'uuid1 through ctypes: CPython 2.7 and 3.6')
    @unittest.skipIf(WINDOWS, 'Windows: no system generator for uuid1 (libuuid)')
    def test_error_check_given_to_the_system_generator(self):
        # The ctypes function itself stays, with an error check of the
        # caller's, which uuid1 then calls for every UUID.
        self.photos('photos', ['a.jpg', 'b.jpg', 'c.jpg'])
        before = ('import uuid\n'
                  '_checks = []\n'
                  'def _check(result, function, arguments):\n'
                  '    _checks.append(1)\n'
                  '    return result\n'
                  'uuid._uuid_generate_time.errcheck = _check\n')
        r = self.run_ok(['photos', 'out'], before=before, after='_report["checks"] = len(_checks)\n')
        self.assertEqual(r.report['checks'], 3)

    def test_replaced_during_the_run_from_the_next_image_on(self):
        # os.path.split, which the run calls for every image before its
        # UUID, swaps uuid.uuid1: a counter from the second image on; or, on
        # uuid1's clock path, a wrapper of uuid1 for the second image alone.
        # The timestamps go on from each other across the swaps.
        self.photos('photos', ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg'])
        swap = ('import os, uuid\n'
                '_real_split = os.path.split\n'
                '_real_uuid1 = uuid.uuid1\n'
                '_images = [0]\n'
                '_wrapped = []\n'
                'def _wrapper():\n'
                '    _wrapped.append(1)\n'
                '    return _real_uuid1()\n'
                'def _split(p):\n'
                '    if str(p).startswith("photos"):\n'
                '        _images[0] += 1\n'
                '        uuid.uuid1 = _SWAPS.get(_images[0], uuid.uuid1)\n'
                '    return _real_split(p)\n'
                'os.path.split = _split\n')
        after = '_report["wrapped"] = len(_wrapped)\n_report["last"] = uuid._last_timestamp\n'
        counter = COUNTED_UUIDS.replace('uuid.uuid1 = _uuid1\n', '')
        r = self.run_ok(['photos', 'out'], before=counter + swap + '_SWAPS = {2: _uuid1}\n',
                        after=after + '_report["counted"] = _uuids[0]\n')
        names = self.short_names()
        self.assertEqual(r.report['counted'], 3)
        self.assertTrue(SHORT_NAME.match(names[0]), names)
        self.assertEqual(names[1:], ['abcd0001.jpg', 'abcd0002.jpg', 'abcd0003.jpg'])

        shutil.rmtree(self.path('out'))
        r = self.run_ok(['photos', 'out'], before=CLOCK_PATH + swap + '_SWAPS = {2: _wrapper, 3: _real_uuid1}\n',
                        after=after)
        self.assertEqual(r.report['wrapped'], 1)
        self.assertEqual(self.short_names(), ['1234000%d.jpg' % k for k in (1, 2, 3, 4)])
        self.assertEqual(r.report['last'], CLOCK_BASE + 4)

        # With the system's generator: the module's draws after the second
        # image come later than the UUID a replacement gave for it. (Windows
        # has none; its clock path gives what uuid1 would, as above.)
        if WINDOWS:
            return
        shutil.rmtree(self.path('out'))
        ahead = ('import varnolt_test_child\n'
                 'def _ahead():\n'
                 '    return varnolt_test_child.uuid_at(%d)\n' % CLOCK_BASE)
        r = self.run_ok(['photos', 'out'], before=swap + ahead + '_SWAPS = {2: _ahead, 3: _real_uuid1}\n')
        names = self.short_names()
        self.assertEqual(names[1:], ['12340000.jpg', '12340001.jpg', '12340002.jpg'])


# Holds a write lease on the file argv[1] and prints "held"; when another
# process's open breaks it, lets it go 0.3 s later and exits 0.
LEASE_HOLDER = r'''
import fcntl, os, signal, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
def let_go(signum, frame):
    time.sleep(0.3)
    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
    os._exit(0)
signal.signal(signal.SIGIO, let_go)
try:
    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
except (IOError, OSError) as e:
    sys.stdout.write('%s\n' % e)
    sys.stdout.flush()
    os._exit(1)
sys.stdout.write('held\n')
sys.stdout.flush()
time.sleep(60)
os._exit(2)
'''


def mount_tmpfs(case, folder, size):
    """Mounts a tmpfs of `size` at `folder`, or skips the case."""
    if WINDOWS:
        case.skipTest('no tmpfs to mount on Windows')
    os.mkdir(folder)
    try:
        done = subprocess.call(['mount', '-t', 'tmpfs', '-o', 'size=%s' % size, 'tmpfs', folder],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError:
        done = 1
    if done != 0:
        case.skipTest('cannot mount a tmpfs here (needs root)')
    case.addCleanup(subprocess.call, ['umount', folder])


def readable_by_others(path):
    """True when every folder above `path` may be searched, and `path` read,
    by any user."""
    path = os.path.abspath(path)
    while True:
        mode = os.stat(path).st_mode
        if not mode & stat.S_IXOTH or not mode & stat.S_IROTH:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def as_nobody():
    os.setgid(65534)
    os.setuid(65534)


class Copy(ModuleCase):
    """The copy the module makes itself while shutil.copy and all it reaches
    are the interpreter's own, against the interpreter's shutil.copy: the
    same copies, the same errors, the same audit events, the same calls of
    what a caller replaced."""

    def run_both(self, args, before='', **kw):
        """The run with shutil.copy as it is, then with shutil.copy wrapped
        (the module's fallback), each into an empty destination; returns both
        results, each with the destination's listing and its copies
        ({name: (content, permission bits)}) as the run left them."""
        results = []
        for extra in ('', WRAPPED_COPY):
            remove_tree(self.path('out'))
            r = self.run_module(args, before=COUNTED_UUIDS + before + extra, **kw)
            r.listing = None
            r.copies = {}
            if os.path.isdir(self.path('out')):
                r.listing = sorted(os.listdir(self.path('out')))
                for n in r.listing:
                    p = self.path('out', n)
                    if n.endswith('.jpg') and not os.path.islink(p):
                        r.copies[n] = (self.read(os.path.join('out', n)), stat.S_IMODE(os.stat(p).st_mode))
            results.append(r)
        return results

    @staticmethod
    def error_fields(report):
        return dict((k, report.get(k)) for k in ERROR_FIELDS)

    def test_errors_are_those_of_shutil_copy(self):
        # Each source is copied to the run's first name, out/abcd0001.jpg,
        # where nothing is: the module's own copy fails as
        # shutil.copy(source, that name) fails. The fallback, which reserves
        # the name before it calls shutil.copy, fails the same way except
        # where the reserved file changes shutil.copy's answer.
        os.mkdir(self.path('photos'))
        os.mkdir(self.path('photos', 'folder.jpg'))
        if not WINDOWS:
            os.mkfifo(self.path('photos', 'pipe.jpg'))
            listener = socket.socket(socket.AF_UNIX)
            self.addCleanup(listener.close)
            listener.bind(self.path('photos', 'socket.jpg'))
            # A link that points at the copy's own name.
            os.symlink(os.path.join('..', 'out', 'abcd0001.jpg'), self.path('photos', 'self.jpg'))
        file_error = 'IOError' if not PY3 else None
        # (source, exception, errno, on Windows too): Windows has no named
        # pipes, sockets or (for CPython 2.7) links in the file system; it
        # opens a folder as a denied access; shutil compares the paths there,
        # so the copy's own name however spelt is the same file; and a name
        # Windows refuses is open()'s "invalid mode or filename".
        cases = [
            # source, error type, errno, the fallback's error type, whether
            # Windows has the case: it has no named pipes, sockets or (for
            # CPython 2.7) links in the file system, and opens a folder as a
            # denied access.
            ('photos/missing.jpg', 'FileNotFoundError' if PY3 else file_error, 2, None, True),
            ('photos/folder.jpg', ('PermissionError' if WINDOWS else 'IsADirectoryError') if PY3 else file_error,
             13 if WINDOWS else 21, None, True),
            ('photos/socket.jpg', 'OSError' if PY3 else file_error, 6, None, False),
            ('photos/pipe.jpg', 'SpecialFileError', None, None, False),
            ('photos/self.jpg', 'FileNotFoundError' if PY3 else file_error, 2, 'SameFileError' if PY3 else 'Error',
             False),
        ]
        if WINDOWS:
            # shutil compares the paths there: the copy's own name, however
            # spelt, is the same file; a name Windows refuses is open()'s
            # "invalid mode or filename".
            cases += [
                ('photos/what?.jpg', 'OSError' if PY3 else file_error, 22, None, True),
            ]
            if PY3:
                # ntpath of 3 has samefile, which cannot stat the copy's
                # name before the copy exists: not the same file (the
                # fallback's reserved file is).
                cases.append(('OUT/./abcd0001.jpg', 'FileNotFoundError', 2, 'SameFileError', True))
            else:
                cases.append(('OUT/./abcd0001.jpg', 'Error', None, None, True))
        for source, error_type, number, fallback_type, on_windows in cases:
            if WINDOWS and not on_windows:
                continue
            self.write('list.txt', fs_bytes(source) + b'\n')
            own, wrapped = self.run_both(['list.txt', 'out'], after=reference_error(
                'shutil.copy(%r, os.path.join("out", "abcd0001.jpg"))' % source))
            if self.own_copy():
                self.assert_failure(own, 48, error_type)
                self.assertEqual(self.error_fields(own.report), own.report['reference'], source)
                self.assertEqual((own.report['errno'], own.report['filename']),
                                 (number, source if number is not None else None), source)
                # The module's own copy has no shutil frames under its entry.
                self.assertEqual(own.report['entries'][2:], [], source)
            else:
                # Without its own copy the module's run is the fallback's.
                self.assert_failure(own, 48, fallback_type or error_type)
            self.assert_failure(wrapped, 48, fallback_type or error_type)
            self.assertTrue(wrapped.report['entries'][2:], wrapped)
            if fallback_type is None:
                self.assertEqual(self.error_fields(wrapped.report), self.error_fields(own.report), source)
            # Neither left a file of its own.
            self.assertEqual(own.listing, ['rename.txt'], source)
            self.assertEqual(wrapped.listing, ['rename.txt'], source)

    @unittest.skipIf(WINDOWS, 'Windows: no folder refuses new files here (its read-only attribute does not)')
    def test_source_is_checked_before_the_copy_is_created(self):
        # In a destination where no file can be created (its mapping log is
        # there already), a missing source and a folder fail as shutil.copy
        # fails for them, naming the source; a readable source fails on the
        # destination.
        if not self.own_copy():
            self.skipTest('the module makes no copy of its own on this interpreter')
        self.photos('photos', ['good.jpg'])
        os.mkdir(self.path('photos', 'folder.jpg'))
        self.write('out/rename.txt', b'')
        if os.geteuid() == 0:
            # root creates files in any folder it may not write to, but not
            # in an immutable one.
            if subprocess.call(['chattr', '+i', self.path('out')], stderr=subprocess.PIPE) != 0:
                self.skipTest('cannot make a folder immutable here')
            self.addCleanup(subprocess.call, ['chattr', '-i', self.path('out')])
        else:
            os.chmod(self.path('out'), 0o555)
            self.addCleanup(os.chmod, self.path('out'), 0o755)
        cases = [
            ('photos/missing.jpg', 'FileNotFoundError' if PY3 else 'IOError', 'photos/missing.jpg'),
            ('photos/folder.jpg', 'IsADirectoryError' if PY3 else 'IOError', 'photos/folder.jpg'),
            ('photos/good.jpg', 'PermissionError' if PY3 else 'IOError', 'out/abcd0001.jpg'),
        ]
        for source, error_type, named in cases:
            self.write('list.txt', fs_bytes(source) + b'\n')
            r = self.run_module(['list.txt', 'out'], before=COUNTED_UUIDS,
                                after=reference_error('shutil.copy(%r, "out/abcd0001.jpg")' % source))
            self.assert_failure(r, 48, error_type)
            self.assertEqual(self.error_fields(r.report), r.report['reference'], source)
            self.assertEqual(r.report['filename'], named, source)
            self.assertEqual(self.listing('out'), ['rename.txt'])

    def test_unreadable_source(self):
        self.photos('photos', ['secret.jpg'])
        self.write('list.txt', b'photos/secret.jpg\n')
        preexec_fn = None
        if WINDOWS:
            # No mode makes a file unreadable there: the source is held open
            # by this process with no sharing, for the runs' whole time.
            import ctypes
            kernel32 = ctypes.WinDLL('kernel32', use_last_error=True)
            kernel32.CreateFileW.restype = ctypes.c_void_p
            handle = kernel32.CreateFileW(ctypes.c_wchar_p(self.path('photos', 'secret.jpg')),
                                          0x80000000, 0, None, 3, 0, None)  # GENERIC_READ, OPEN_EXISTING
            self.assertNotEqual(handle, ctypes.c_void_p(-1).value)
            self.addCleanup(kernel32.CloseHandle, ctypes.c_void_p(handle))
        else:
            os.chmod(self.path('photos', 'secret.jpg'), 0)
        if not WINDOWS and os.geteuid() == 0:
            # root reads anything: the runs go as the user nobody.
            if not readable_by_others(MODULE_DIR) or not readable_by_others(sys.executable):
                self.skipTest('running as root and the module is not readable by the user nobody')
            os.chmod(self.dir, 0o777)
            preexec_fn = as_nobody
        own, wrapped = self.run_both(['list.txt', 'out'], preexec_fn=preexec_fn)
        for r in (own, wrapped):
            self.assert_failure(r, 48, 'PermissionError' if PY3 else 'IOError')
            self.assertEqual((r.report['errno'], r.report['filename']), (13, 'photos/secret.jpg'))
            self.assertEqual(r.listing, ['rename.txt'])
        self.assertEqual(self.error_fields(own.report), self.error_fields(wrapped.report))

    def test_full_destination(self):
        mount_tmpfs(self, self.path('small'), '64k')
        self.write('photos/big.jpg', b'\xff\xd8' + b'x' * (256 * 1024) + b'\xff\xd9')
        self.write('list.txt', b'photos/big.jpg\n')
        results = []
        for extra in ('', WRAPPED_COPY):
            r = self.run_module(['list.txt', 'small/out'], before=COUNTED_UUIDS + extra)
            self.assert_failure(r, 48, 'OSError' if PY3 else 'IOError')
            self.assertEqual(r.report['errno'], 28)
            self.assertEqual(sorted(os.listdir(self.path('small', 'out'))), ['rename.txt'])
            shutil.rmtree(self.path('small', 'out'))
            results.append(self.error_fields(r.report))
        self.assertEqual(results[0], results[1])

    def test_copies_and_their_permission_bits(self):
        modes = {'a.jpg': 0o640, 'b.jpg': 0o755, 'c.jpg': 0o600, 'd.jpg': 0o444, 'f.jpg': 0o4755}
        contents = self.photos('photos', sorted(modes))
        contents['e.jpg'] = b''
        self.write('photos/e.jpg', b'')
        modes['e.jpg'] = 0o664
        for n, m in modes.items():
            os.chmod(self.path('photos', n), m)
        # What os.stat reports, which shutil.copymode gives the copy: the
        # bits set on POSIX; on Windows 0o444 for a read-only file (no
        # write bit), else 0o666.
        copied_modes = dict((n, stat.S_IMODE(os.stat(self.path('photos', n)).st_mode)) for n in modes)
        if not WINDOWS:
            self.assertEqual(copied_modes, modes)
        # A umask that would take bits away: the copy gets the source's bits.
        own, wrapped = self.run_both(['photos', 'out'], before='import os\nos.umask(0o77)\n')
        self.assertEqual(own.listing, wrapped.listing)
        for r in (own, wrapped):
            self.assertTrue(r.report['ok'], r)
            log = [l for l in r.out.decode('utf-8').splitlines()]
            self.assertEqual(len(log), len(modes))
            for line in log:
                name, to_name = line.split(' ', 1)[1][:30].rstrip(), line.rsplit(' ', 1)[1]
                self.assertEqual(r.copies[to_name], (contents[name], copied_modes[name]), name)

    @unittest.skipIf(WINDOWS, 'Windows: no umask or ACLs that take permission bits away')
    def test_permission_bits_as_copymode_sets_them(self):
        # Every copy gets its source's bits as shutil.copymode sets them
        # after the copy (the plain script's copy in the same folder is the
        # reference), whatever created the file with fewer: a default ACL on
        # the destination, which replaces the umask, or a umask changed
        # during the run (at the second image's split).
        modes = {'a.jpg': 0o644, 'b.jpg': 0o755, 'c.jpg': 0o640}
        self.photos('photos', sorted(modes))
        for n, m in modes.items():
            os.chmod(self.path('photos', n), m)
        during = ('import os\n'
                  '_images = [0]\n'
                  '_real_split = os.path.split\n'
                  'def _split(p):\n'
                  '    _images[0] += 1\n'
                  '    if _images[0] == 3:\n'
                  '        os.umask(0o077)\n'
                  '    return _real_split(p)\n'
                  'os.path.split = _split\n')
        after = ('import os, shutil, stat\n'
                 '_report["reference"] = {}\n'
                 'for _n in sorted(os.listdir("photos")):\n'
                 '    shutil.copy(os.path.join("photos", _n), os.path.join("out", "ref-" + _n))\n'
                 '    _report["reference"][_n] = stat.S_IMODE(os.stat(os.path.join("out", "ref-" + _n)).st_mode)\n'
                 '    os.remove(os.path.join("out", "ref-" + _n))\n')
        for case in ('umask changed during the run', 'default ACL'):
            before = during
            if case == 'default ACL':
                # On the case's folder, which the destination made in it
                # inherits.
                before = ''
                try:
                    done = subprocess.call(['setfacl', '-d', '-m', 'u::rwx,g::---,o::---', self.dir],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                except OSError:
                    self.skipTest('no setfacl here (the Debian package acl)')
                if done != 0:
                    self.skipTest('no default ACL on this file system')
            for r in self.run_both(['photos', 'out'], before=before, after=after):
                self.assertTrue(r.report['ok'], r)
                self.assertEqual(r.report['reference'], modes, case)
                log = r.out.decode('utf-8').splitlines()
                self.assertEqual(len(log), len(modes), r)
                for line in log:
                    name, to_name = line.split(' ', 1)[1][:30].rstrip(), line.rsplit(' ', 1)[1]
                    self.assertEqual(r.copies[to_name][1], modes[name], (case, name))

    def test_destination_through_a_file_fails_as_open_does(self):
        # A short name that leads through a file (a replaced uuid1 whose
        # text has a slash): shutil.copy's open of the copy fails, IOError
        # on CPython 2.7, whether the module copies or reserves the name
        # through os.open for a wrapped shutil.copy.
        self.photos('photos', ['a.jpg'])
        before = ('import os, uuid\n'
                  'os.mkdir("out")\n'
                  'open(os.path.join("out", "abcd"), "w").close()\n'
                  'uuid.uuid1 = lambda: "abcd/xyz"\n')
        after = reference_error('shutil.copy("photos/a.jpg", os.path.join("out", "abcd/xyz.jpg"))')
        for r in self.run_both(['photos', 'out'], before=before, after=after):
            self.assert_failure(r, 48, PY3_NOT_A_DIR if PY3 else 'IOError')
            self.assertEqual(self.error_fields(r.report), r.report['reference'])
            self.assertEqual(r.listing, ['abcd', 'rename.txt'])

    def test_replaced_functions_are_called_as_by_shutil_copy(self):
        # Each function that shutil.copy reaches, replaced by a wrapper, is
        # called during the run as often as the interpreter's shutil.copy
        # onto each created file calls it: the run's calls, less those of the
        # same run with a shutil.copy that calls nothing, are three times
        # those of one shutil.copy. The interpreter's own calls before the
        # run (its imports, a first uuid1) come before the wrapper, so that
        # no count depends on the interpreter's release.
        self.photos('photos', ['a.jpg', 'b.jpg', 'c.jpg'])
        cases = [('shutil', 'copyfile'), ('shutil', 'copymode'), ('shutil', 'copyfileobj'), ('shutil', '_samefile'),
                 ('os', 'stat'), ('os', 'chmod'), ('os', 'open'), ('os', 'close'), ('os.path', 'isdir'),
                 ('stat', 'S_ISFIFO'), ('stat', 'S_IMODE'), ('stat', 'S_ISDIR'), (BUILTINS, 'open'),
                 (BUILTINS, 'hasattr')]
        # Called by the module's fallback, not by shutil.copy (os.open,
        # os.close), or not on a copy that succeeds (copyfileobj, when shutil
        # copies with sendfile).
        uncalled = [('os', 'open'), ('os', 'close')]
        if WINDOWS and not PY3:
            # ntpath of 2.7 has no samefile: shutil compares abspath (with
            # nt's _getfullpathname and normpath) and normcase of the paths;
            # its isdir is nt's, which needs no S_ISDIR. The module checks
            # with os.fstat that the mapping log and what os.open created
            # are files on disk.
            cases += [('os.path', 'abspath'), ('os.path', 'normcase'),
                      ('sys.modules[os.path.abspath.__module__]', '_getfullpathname'),
                      ('sys.modules[os.path.abspath.__module__]', 'normpath'), ('os', 'fstat')]
            uncalled += [('stat', 'S_ISDIR'), ('os', 'fstat')]
        else:
            cases += [('os.path', 'samefile'), ('sys.modules[os.path.samefile.__module__]', 'samestat')]
        if WINDOWS and PY3:
            # os.path.isdir is nt's up to 3.10, which needs no S_ISDIR. The
            # module checks with os.fstat that the mapping log and what
            # os.open created are files on disk.
            cases += [('os', 'fstat')]
            uncalled += [('stat', 'S_ISDIR'), ('os', 'fstat')]
        if WINDOWS and sys.version_info >= (3, 8):
            # shutil's Windows path from 3.8 on: readinto a memoryview of a
            # bytearray of min(size, COPY_BUFSIZE); no sendfile.
            cases += [('shutil', '_stat'), ('shutil', '_copyfileobj_readinto'),
                      (BUILTINS, 'isinstance'), (BUILTINS, 'enumerate'), (BUILTINS, 'min'),
                      (BUILTINS, 'memoryview'), (BUILTINS, 'bytearray'), ('sys', 'audit')]
            uncalled += [('shutil', 'copyfileobj')]
        elif sys.version_info >= (3, 8):
            cases += [('shutil', '_stat'), ('shutil', '_fastcopy_sendfile'), ('os', 'fstat'), ('os', 'sendfile'),
                      (BUILTINS, 'isinstance'), (BUILTINS, 'enumerate'), (BUILTINS, 'max'), ('sys', 'audit')]
            uncalled.append(('shutil', 'copyfileobj'))
        if sys.version_info >= (3, 14) and not WINDOWS:
            # copy_file_range first; sendfile only where it fails.
            cases += [('shutil', '_fastcopy_copy_file_range'), ('shutil', '_determine_linux_fastcopy_blocksize'),
                      ('os', 'copy_file_range')]
            uncalled += [('shutil', '_fastcopy_sendfile'), ('os', 'sendfile')]
        after = ('import shutil\n'
                 'open("placeholder.jpg", "w").close()\n'
                 '_n = len(_calls)\n'
                 'shutil.copy("photos/a.jpg", "placeholder.jpg")\n'
                 '_report["per_copy"] = len(_calls) - _n\n'
                 '_report["calls"] = _n\n')
        for module, name in cases:
            before = ('import os, sys, stat, shutil, uuid, %s\n'
                      'uuid.uuid1()\n'
                      'import varnolt_test_child as _child\n'
                      '_calls = _child.calls\n'
                      '_restore = _child.wrap(%s, "%s")\n' % (BUILTINS, module, name))
            runs = []
            for copy in ('', 'shutil.copy = lambda a, b: None\n'):
                remove_tree(self.path('out'))
                runs.append(self.run_ok(['photos', 'out'], before=before + copy, after=after).report)
                self.assertEqual(len(self.listing('out')), 4)
            per_copy = runs[0]['per_copy']
            if (module, name) not in uncalled:
                self.assertGreater(per_copy, 0, (module, name))
            self.assertEqual(runs[0]['calls'] - runs[1]['calls'], 3 * per_copy, (module, name, runs))

    @unittest.skipIf(sys.version_info < (3, 8), "shutil's sendfile and its flags: CPython 3.8 and later")
    @unittest.skipIf(WINDOWS, 'Windows: no file-size limit (resource) and no sendfile')
    def test_replacements_on_the_copy_error_paths_are_honoured(self):
        # A file-size limit makes the copy fail at a chosen point (the
        # interpreter ignores SIGXFSZ: the write fails with EFBIG). With
        # sendfile (and on 3.14 copy_file_range) turned off in shutil, the
        # error comes from a file object's write, without file names; with no byte allowed, shutil's first
        # sendfile fails and it asks os.lseek where the copy stands.
        self.write('photos/big.jpg', b'\xff\xd8' + b'x' * (512 * 1024) + b'\xff\xd9')
        self.write('list.txt', b'photos/big.jpg\n')
        lseek = ('import os\n'
                 '_real_lseek = os.lseek\n'
                 'def _lseek(*a):\n'
                 '    _calls.append(a[1:])\n'
                 '    return _real_lseek(*a)\n'
                 'os.lseek = _lseek\n')
        cases = [
            (128 * 1024, 'import shutil\nshutil._USE_CP_SENDFILE = False\n'
             'shutil._USE_CP_COPY_FILE_RANGE = False\n', None, []),
            # (3.14 asks once after copy_file_range, once after sendfile.)
            (0, lseek, None, [(0, os.SEEK_CUR)] * (2 if sys.version_info >= (3, 14) else 1)),
            (None, 'import shutil\nshutil._HAS_FCOPYFILE = True\n', 'AttributeError', []),
        ]
        for limit, replacement, error_type, calls in cases:
            before = '_calls = []\n' + replacement
            if limit is not None:
                before += ('import resource\n'
                           '_soft, _hard = resource.getrlimit(resource.RLIMIT_FSIZE)\n'
                           'resource.setrlimit(resource.RLIMIT_FSIZE, (%d, _hard))\n'
                           'def _restore(): resource.setrlimit(resource.RLIMIT_FSIZE, (_soft, _hard))\n' % limit)
            own, wrapped = self.run_both(['list.txt', 'out'], before=before, after='_report["calls"] = _calls\n')
            for r in (own, wrapped):
                self.assert_failure(r, 48, error_type or 'OSError')
                if error_type is None:
                    self.assertEqual((r.report['errno'], r.report['filename']), (27, None), replacement)
                self.assertEqual(r.report['calls'], calls, replacement)
                self.assertEqual(r.listing, ['rename.txt'])
            self.assertEqual(self.error_fields(own.report), self.error_fields(wrapped.report), replacement)

    @unittest.skipIf(WINDOWS, "Windows: no Linux leases (fcntl's F_SETLEASE)")
    def test_leased_source_is_waited_for(self):
        # A source under another process's write lease (a file server holds
        # one for its client): opening it starts the lease's break, and the
        # copy waits until the holder lets the lease go, as shutil.copy's
        # open waits.
        self.photos('photos', ['a.jpg'])
        holder = subprocess.Popen([sys.executable, '-c', LEASE_HOLDER, self.path('photos', 'a.jpg')],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(holder.wait)
        self.addCleanup(lambda: holder.poll() is None and holder.kill())
        self.addCleanup(holder.stderr.close)
        self.addCleanup(holder.stdout.close)
        state = holder.stdout.readline().decode('ascii').strip()
        if state != 'held':
            self.skipTest('cannot take a lease here: %s' % state)
        r = self.run_ok(['photos', 'out'])
        self.assertEqual(holder.wait(), 0, 'the lease was not broken')
        to_name = r.report['namespace']['to_name']
        self.assertEqual(self.read(os.path.join('out', to_name)), self.read('photos/a.jpg'))

    @unittest.skipIf(WINDOWS, 'Windows: no POSIX signals, no /dev/zero')
    def test_ctrl_c_stops_a_long_copy(self):
        # A source without an end (/dev/zero) under a 1 GiB file-size limit;
        # SIGALRM, whose handler raises KeyboardInterrupt once the copy holds
        # bytes (until then it comes again 5 ms later), comes during the
        # copy: the copy stops at its next chunk, long before the limit, and
        # nothing of it is left. (The copy may have no name while it is
        # written: it is found among the open files.)
        os.mkdir(self.path('photos'))
        os.symlink('/dev/zero', self.path('photos', 'zero.jpg'))
        before = COUNTED_UUIDS + (
            'import os, resource, signal\n'
            '_soft, _hard = resource.getrlimit(resource.RLIMIT_FSIZE)\n'
            'resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 30, _hard))\n'
            'def _restore(): resource.setrlimit(resource.RLIMIT_FSIZE, (_soft, _hard))\n'
            'def _writing():\n'
            '    out = os.path.abspath("out") + "/"\n'
            '    for fd in os.listdir("/proc/self/fd"):\n'
            '        try:\n'
            '            if os.readlink("/proc/self/fd/" + fd).startswith(out) and os.fstat(int(fd)).st_size:\n'
            '                return True\n'
            '        except OSError:\n'
            '            pass\n'
            '    return False\n'
            'def _alarm(signum, frame):\n'
            '    if not _writing():\n'
            '        signal.setitimer(signal.ITIMER_REAL, 0.005)\n'
            '        return\n'
            '    raise KeyboardInterrupt()\n'
            'signal.signal(signal.SIGALRM, _alarm)\n'
            '_counted_uuid1 = uuid.uuid1\n'
            'def _uuid1_then_alarm():\n'
            '    signal.setitimer(signal.ITIMER_REAL, 0.005)\n'
            '    return _counted_uuid1()\n'
            'uuid.uuid1 = _uuid1_then_alarm\n')
        r = self.run_module(['photos', 'out'], before=before)
        self.assert_failure(r, 48, 'KeyboardInterrupt')
        self.assertEqual(self.listing('out'), ['rename.txt'])

    @unittest.skipIf(WINDOWS, 'Windows: no named pipes in the file system')
    def test_named_pipe_is_refused_without_being_opened(self):
        # A named pipe among the images, with a writer in another process
        # waiting for a reader: the run refuses it as shutil.copy does, from
        # its status alone, so the writer still waits, and no audit event
        # opens it.
        os.mkdir(self.path('photos'))
        pipe = self.path('photos', 'pipe.jpg')
        os.mkfifo(pipe)
        writer = subprocess.Popen([sys.executable, '-c', 'import sys\nf = open(sys.argv[1], "wb")\n'
                                   'sys.stdout.write("opened\\n")\nsys.stdout.flush()\n'
                                   'import time\ntime.sleep(60)\n', pipe],
                                  stdout=subprocess.PIPE)
        self.addCleanup(writer.stdout.close)
        self.addCleanup(writer.wait)
        self.addCleanup(writer.kill)
        before = ''
        after = ''
        if sys.version_info >= (3, 8):
            before = ('import sys\n_events = []\n'
                      'sys.addaudithook(lambda e, a: _events.append(e) if a and a[0] == "photos/pipe.jpg" else None)\n')
            after = '_report["events"] = list(_events)\n'
        self.write('list.txt', b'photos/pipe.jpg\n')
        r = self.run_module(['list.txt', 'out'], before=before, after=after)
        self.assert_failure(r, 48, 'SpecialFileError', '`photos/pipe.jpg` is a named pipe')
        import select
        self.assertEqual(select.select([writer.stdout], [], [], 0.3)[0], [], 'the pipe was opened')
        self.assertIsNone(writer.poll())
        if sys.version_info >= (3, 8):
            self.assertEqual(r.report['events'], ['shutil.copyfile'])
        self.assertEqual(self.listing('out'), ['rename.txt'])

    @unittest.skipIf(WINDOWS, 'Windows: no named pipes in the file system')
    def test_named_pipe_with_shutils_error_replaced(self):
        # shutil raises SpecialFileError(message) as its code names it
        # then: whatever a caller put there is called, and what it gives is
        # raised as the interpreter's raise raises it.
        os.mkdir(self.path('photos'))
        os.mkfifo(self.path('photos', 'pipe.jpg'))
        self.write('list.txt', b'photos/pipe.jpg\n')
        cases = [
            ('shutil.SpecialFileError = 5', 'TypeError'),
            ('shutil.SpecialFileError = str', 'TypeError'),
            ('shutil.SpecialFileError = lambda m: ValueError', 'ValueError'),
            ('shutil.SpecialFileError = KeyError', 'KeyError'),
            ('del shutil.SpecialFileError', 'NameError'),
        ]
        for change, error_type in cases:
            own, wrapped = self.run_both(['list.txt', 'out'], before='import shutil\n' + change + '\n', after=reference_error(
                'shutil.copy("photos/pipe.jpg", os.path.join("out", "abcd0001.jpg"))'))
            for r in (own, wrapped):
                self.assert_failure(r, 48, error_type)
                self.assertEqual(self.error_fields(r.report), r.report['reference'], change)
                self.assertEqual(r.listing, ['rename.txt'], change)

    @unittest.skipIf(WINDOWS, 'Windows: no sparse files made by truncate here')
    def test_other_threads_run_during_a_long_copy(self):
        # A thread of the caller's program ticks every millisecond while the
        # run copies a 400 MB image (sparse, so that it costs no disk; on a
        # tmpfs where there is one): the copy lets it run, so no tick waits
        # for more than a fraction of the copy.
        shm = '/dev/shm'
        folder = tempfile.mkdtemp(prefix='varnolt-test-', dir=shm if os.access(shm, os.W_OK) else None)
        self.addCleanup(remove_tree, folder)
        source = os.path.join(folder, 'big.jpg')
        f = open(source, 'wb')
        f.truncate(400 << 20)
        f.close()
        self.write('list.txt', fs_bytes(source) + b'\n')
        before = ('import threading, time\n'
                  '_ticks = []\n'
                  '_stop = []\n'
                  'def _tick():\n'
                  '    while not _stop:\n'
                  '        _ticks.append(time.time())\n'
                  '        time.sleep(0.001)\n'
                  '_ticker = threading.Thread(target=_tick)\n'
                  '_ticker.daemon = True\n'
                  '_ticker.start()\n'
                  'time.sleep(0.05)\n'
                  '_started = time.time()\n')
        after = ('_ended = time.time()\n'
                 '_stop.append(1)\n'
                 '_ticker.join()\n'
                 '_during = [t for t in _ticks if _started <= t <= _ended] + [_ended]\n'
                 '_report["gap"] = max(b - a for a, b in zip([_started] + _during, _during))\n'
                 '_report["took"] = _ended - _started\n')
        r = self.run_ok(['list.txt', os.path.join(folder, 'out')], before=before, after=after)
        took, gap = r.report['took'], r.report['gap']
        if took < 0.06:
            self.skipTest('the copy took %.3f s: too short to tell' % took)
        self.assertLess(gap, took / 3, 'a tick waited %.3f s of a copy of %.3f s' % (gap, took))

    @unittest.skipIf(WINDOWS, 'Windows: no links in the file system for CPython 2.7')
    def test_name_replaced_after_its_reservation_is_not_written_through(self):
        # The fallback (os.close replaced) reserves the name, closes it, and
        # then calls shutil.copy; here the replaced os.close puts a link to
        # another file in the reserved file's place. The run fails naming
        # the copy, and neither the other file nor the link is touched.
        self.photos('photos', ['a.jpg'])
        self.write('victim.txt', b'keep')
        before = COUNTED_UUIDS + (
            'import os\n'
            '_real_close = os.close\n'
            '_planted = []\n'
            'def _close(fd):\n'
            '    _real_close(fd)\n'
            '    name = os.path.join("out", "abcd0001.jpg")\n'
            '    if not _planted and os.path.isfile(name):\n'
            '        _planted.append(name)\n'
            '        os.remove(name)\n'
            '        os.symlink(os.path.join("..", "victim.txt"), name)\n'
            'os.close = _close\n')
        r = self.run_module(['photos', 'out'], before=before)
        self.assert_failure(r, 48, 'FileExistsError' if PY3 else 'OSError')
        self.assertEqual((r.report['errno'], r.report['filename']), (17, 'out/abcd0001.jpg'))
        self.assertEqual(self.read('victim.txt'), b'keep')
        self.assertEqual(os.readlink(self.path('out', 'abcd0001.jpg')), os.path.join('..', 'victim.txt'))

    def test_two_runs_racing_for_the_same_names(self):
        # Two runs into one destination at the same time, each drawing from
        # the first names not yet taken: where both try a name, one of them
        # creates it, the other draws again; every copy holds its own source.
        count = 300
        sources = {}
        for side in ('a', 'b'):
            for k in range(count):
                name = '%s/IMG_%03d.jpg' % (side, k)
                sources[name] = b'\xff\xd8' + name.encode('ascii') * 20 + b'\xff\xd9'
                self.write(name, sources[name])
        wait = 'import os, time\nwhile not os.path.exists("go"): time.sleep(0.0005)\n'
        for extra in ('', WRAPPED_COPY):
            # Made beforehand: two runs that both find it missing both create
            # it, and one of them fails.
            remove_tree(self.path('out'))
            os.mkdir(self.path('out'))
            if os.path.exists(self.path('go')):
                os.remove(self.path('go'))
            procs = []
            for side in ('a', 'b'):
                code = RACING_UUIDS + extra + wait + 'import varnolt\n'
                procs.append(subprocess.Popen([sys.executable, '-c', code, side, 'out'], cwd=self.dir,
                                              env=self.child_env(self.path('.report')),
                                              stdout=subprocess.PIPE, stderr=subprocess.PIPE))
            watchdogs = [threading.Timer(CHILD_TIMEOUT, p.kill) for p in procs]
            for w in watchdogs:
                w.start()
            time.sleep(0.2)
            self.write('go', b'')
            try:
                outputs = [p.communicate() for p in procs]
            finally:
                for w in watchdogs:
                    w.cancel()
            copied = {}
            for side, p, (out, err) in zip(('a', 'b'), procs, outputs):
                self.assertEqual(p.returncode, 0, err)
                for line in out.decode('ascii').splitlines():
                    m = re.match(r'^\d+/\d+ (IMG_\d{3}\.jpg) +-> ([0-9a-f]{8}\.jpg)$', line)
                    self.assertTrue(m, line)
                    self.assertFalse(m.group(2) in copied, 'both runs copied to ' + m.group(2))
                    copied[m.group(2)] = '%s/%s' % (side, m.group(1))
            self.assertEqual(sorted(copied.values()), sorted(sources))
            for to_name, source in copied.items():
                self.assertEqual(self.read(os.path.join('out', to_name)), sources[source], (to_name, source))
            self.assertEqual(len(self.listing('out')), 2 * count + 1)

    def test_functions_replaced_during_the_run(self):
        # The check is made for every copy: a replacement made by code the
        # run calls (here the UUID source, before the second image's copy)
        # is used from then on.
        self.photos('photos', ['a.jpg', 'b.jpg', 'c.jpg'])
        before = ('import os, uuid\n'
                  '_real_uuid1 = uuid.uuid1\n'
                  '_real_chmod = os.chmod\n'
                  '_chmods = []\n'
                  '_made = [0]\n'
                  'def _chmod(*a, **k):\n'
                  '    _chmods.append(a[0])\n'
                  '    return _real_chmod(*a, **k)\n'
                  'def _uuid1():\n'
                  '    _made[0] += 1\n'
                  '    if _made[0] == 2: os.chmod = _chmod\n'
                  '    return _real_uuid1()\n'
                  'uuid.uuid1 = _uuid1\n')
        r = self.run_ok(['photos', 'out'], before=before, after='_report["chmods"] = _chmods\n')
        log = self.read('out/rename.txt').decode('utf-8').splitlines()
        self.assertEqual(r.report['chmods'], [os.path.join('out', l[34:]) for l in log[1:]])

    @unittest.skipIf(sys.version_info < (3, 8), 'audit events: CPython 3.8 and later')
    def test_audit_events_are_those_of_shutil_copy(self):
        # Every audit event of the kinds a copy raises, about the copy's
        # paths: for each image, the exclusive create's (os.open's), then
        # those of the interpreter's shutil.copy onto the created file, in
        # its order, with its arguments.
        self.photos('photos', ['a.jpg', 'b.jpg'])
        before = ('import sys\n'
                  '_events = []\n'
                  'def _hook(event, args):\n'
                  '    _events.append((event, args))\n'
                  'sys.addaudithook(_hook)\n')
        after = ('import shutil\n'
                 '_run_events = list(_events)\n'
                 'open("reference.jpg", "w").close()\n'
                 '_n = len(_events)\n'
                 'shutil.copy("photos/a.jpg", "reference.jpg")\n'
                 '_kinds = set(e for e, a in _events[_n:])\n'
                 '_report["reference"] = [(e, a) for e, a in _events[_n:]]\n'
                 '_report["events"] = [(e, a) for e, a in _run_events if e in _kinds and a and\n'
                 '                     isinstance(a[0], str) and a[0].startswith(("photos", "out")) and\n'
                 '                     not a[0].endswith("rename.txt")]\n')
        own, wrapped = self.run_both(['photos', 'out'], before=before, after=after)
        sources = [os.path.join('photos', n) for n in os.listdir(self.path('photos'))]
        to_files = [os.path.join('out', 'abcd%04x.jpg' % k) for k in (1, 2)]
        # os.open adds O_CLOEXEC (O_NOINHERIT on Windows) to the flags given.
        create_flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | (os.O_NOINHERIT if WINDOWS else os.O_CLOEXEC)
        expected = []
        for source, to_file in zip(sources, to_files):
            expected.append(('open', (to_file, None, create_flags)))
            for event, args in own.report['reference']:
                swap = {'photos/a.jpg': source, 'reference.jpg': to_file}
                expected.append((event, tuple(swap.get(a, a) if isinstance(a, str) else a for a in args)))
        self.assertEqual([e for e, _ in own.report['reference']],
                         ['shutil.copyfile', 'open', 'open', 'shutil.copymode', 'os.chmod'])
        self.assertEqual(own.report['events'], expected)
        self.assertEqual(wrapped.report['events'], expected)


# The table of what the module's own paths depend on (own_guard.def), as
# the module is built with it.
OWN_TABLE = os.environ.get('VARNOLT_OWN_TABLE') or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), '..', '..', 'host', 'cpython', 'own_guard.def')

# Child code: the objects the table holds on this interpreter, as `_held`
# (ids) and `_codes` (the code of each function among them), and `_rows`
# (each row's name, description and object).
HELD_BY_TABLE = r"""
import re as _re, sys as _s
_held, _codes, _rows = set(), set(), []
def _look_up(where, name):
    if isinstance(where, dict):
        return where.get(name)
    if isinstance(where, type):
        for k in where.__mro__:
            if name in k.__dict__:
                return k.__dict__[name]
        return None
    d = vars(where)
    if name in d:
        return d[name]
    b = d.get('__builtins__')
    return (b if isinstance(b, dict) else vars(b)).get(name)
_platform = 'nt' if _s.platform == 'win32' else 'posix'
for _m in _re.finditer(r'^OWN\((\w+), "([^"]+)", "([^"]+)", "([^"]+)", (0x[0-9A-F]+), (0x[0-9A-F]+), (\w+)\)',
                       open(%r).read(), _re.M):
    _path, _where, _name, _what, _since, _until, _on = _m.groups()
    if not (int(_since, 16) <= _s.hexversion < int(_until, 16)) or _on not in ('any', _platform):
        continue
    if _where == 'sys.modules':
        _w = _s.modules
    else:
        _parts = _where.split('.')
        _w = _s.modules.get(_parts[0])
        for _a in _parts[1:]:
            _w = getattr(_w, _a, None)
    if _w is None:
        continue
    _v = _look_up(_w, _name)
    _rows.append((_where + '.' + _name, _what, _v))
    _held.add(id(_v))
    for _f in (_v, getattr(_v, 'fget', None), getattr(_v, '__func__', None)):
        if hasattr(_f, '__code__'):
            _codes.add(_f.__code__)
""" % OWN_TABLE

# Child code: `_unheld(call)` runs call() under sys.setprofile and lists
# the Python and C functions it reaches that the table does not hold. A C
# method bound to an object of a built-in type no caller can change (nor
# add to) needs no row; one bound to a class's instance is looked up on its
# class.
UNHELD = r"""
def _fixed(t):
    return not (t.__flags__ & (1 << 9)) or bool(t.__flags__ & (1 << 8))
def _unheld(call):
    found = []
    def profile(frame, event, arg):
        if event == 'call' and frame.f_code not in _codes and frame.f_code is not call.__code__:
            found.append('%s.%s' % (frame.f_globals.get('__name__'), frame.f_code.co_name))
        elif event == 'c_call' and id(arg) not in _held and arg.__name__ != 'setprofile':
            s = getattr(arg, '__self__', None)
            if s is not None and not isinstance(s, type(_s)):
                t = s if isinstance(s, type) else type(s)
                if _fixed(t) or id(_look_up(t, arg.__name__)) in _held:
                    return
            found.append('%s.%s' % (getattr(arg, '__module__', None), arg.__name__))
    _s.setprofile(profile)
    try:
        call()
    finally:
        _s.setprofile(None)
    return sorted(set(found))
"""


class OwnPaths(ModuleCase):
    """What the module's own copy and UUIDs stand in for: the interpreter's
    shutil.copy and uuid.uuid1 reach nothing the module's table does not
    check, and whatever a caller changes in it is honoured from the next
    image on."""

    def test_the_table_holds_all_that_shutil_copy_and_uuid1_reach(self):
        self.photos('photos', ['a.jpg'])
        code = ('import os, random, shutil, sys, time, uuid\n'
                'uuid.uuid1()\n' +  # loads the system's generator (3.7, 3.8)
                HELD_BY_TABLE + UNHELD +
                'open("placeholder.jpg", "w").close()\n'
                '_report = {"copy": _unheld(lambda: shutil.copy("photos/a.jpg", "placeholder.jpg")),\n'
                '           "uuid": _unheld(lambda: str(uuid.uuid1()))}\n' + CLOCK_PATH +
                '_report["uuid_clock"] = _unheld(lambda: str(uuid.uuid1()))\n'
                'open(os.environ["VARNOLT_TEST_REPORT"], "w").write(repr(_report))\n')
        r = self.run_module([], before=code, harness=False)
        self.assertEqual(r.returncode, 0, r.err)
        report = ast.literal_eval(self.read('.report').decode('utf-8'))
        self.assertEqual(report, {'copy': [], 'uuid': [], 'uuid_clock': []})

    def test_the_table_states_the_defaults_of_its_functions(self):
        # Every function of the table that has defaults or keyword defaults
        # on this interpreter has them stated in its row, as its module's
        # source gives them (the values, or the objects of its globals that
        # the source names).
        code = ('import os, random, shutil, sys, time, uuid\n'
                'uuid.uuid1()\n' + HELD_BY_TABLE +
                'def _value(text, f):\n'
                '    if text in ("None", "True", "False"):\n'
                '        return {"None": None, "True": True, "False": False}[text]\n'
                '    if text.isdigit():\n'
                '        return int(text)\n'
                '    parts = text.split(".")\n'
                '    v = f.__globals__[parts[0]]\n'
                '    for p in parts[1:]:\n'
                '        v = getattr(v, p)\n'
                '    return v\n'
                '_wrong = []\n'
                'for _row, _what, _v in _rows:\n'
                '    _f = getattr(_v, "fget", _v)\n'
                '    if not _what.startswith(("function", "property")) or not hasattr(_f, "__code__"):\n'
                '        continue\n'
                '    _has = (_f.__defaults__, getattr(_f, "__kwdefaults__", None))\n'
                '    if " =" not in _what:\n'
                '        if _has != (None, None):\n'
                '            _wrong.append((_row, "states no defaults"))\n'
                '        continue\n'
                '    _spec = _what.split(" =", 1)[1].strip()\n'
                '    _positional = None\n'
                '    if _spec.startswith("("):\n'
                '        _items, _spec = _spec[1:].split(")", 1)\n'
                '        _positional = tuple(_value(t.strip(), _f) for t in _items.split(","))\n'
                '    _keywords = dict((t[1:].split("=")[0], _value(t.split("=")[1], _f)) for t in _spec.split())\n'
                '    _stated = (_positional, _keywords or None)\n'
                '    _named = [(a, b) for a, b in zip(_positional or (), _has[0] or ()) if type(a) is not int]\n'
                '    if repr(_stated) != repr(_has) or any(a is not b for a, b in _named):\n'
                '        _wrong.append((_row, repr(_stated), repr(_has)))\n'
                'open(os.environ["VARNOLT_TEST_REPORT"], "w").write(repr(_wrong))\n')
        r = self.run_module([], before=code, harness=False)
        self.assertEqual(r.returncode, 0, r.err)
        self.assertEqual(ast.literal_eval(self.read('.report').decode('utf-8')), [])

    def test_what_a_caller_changes_is_honoured_from_the_next_image_on(self):
        # (case, change made at the second image's split, the interpreter's
        # function that must then run for the second and third images; the
        # run's first split is that of its destination). `_swap(f,
        # g)` gives f the code of g, which calls a copy of f.
        self.photos('photos', ['a.jpg', 'b.jpg', 'c.jpg'])
        prelude = ('import os, sys, types, shutil, uuid, genericpath, %s as _b\n'
                   'posixpath = os.path\n'
                   'def _swap(f, name, args):\n'
                   '    g = types.FunctionType(f.__code__, f.__globals__, name, f.__defaults__)\n'
                   '    setattr(_b, "_varnolt_" + name, g)\n'
                   '    ns = {}\n'
                   '    exec("def %%s(%%s): return _varnolt_%%s(%%s)" %% (name, args, name, args), ns)\n'
                   '    f.__code__ = ns[name].__code__\n' % BUILTINS)
        copy, uuid1 = ('shutil', 'copy'), ('uuid', 'uuid1')
        cases = [
            ('copyfile code', '_swap(shutil.copyfile, "copyfile", "*a, **k")', copy),
            ('UUID.__str__ code', '_swap(vars(uuid.UUID)["__str__"], "__str__", "self")', uuid1),
            ('os.path.join code', '_swap(posixpath.join, "join", "*a")', (PATH_MODULE, 'join')),
            ('genericpath._splitext code', '_swap(genericpath._splitext, "_splitext", "*a")',
             (PATH_MODULE, 'splitext')),
            ('uuid1 defined again', 'uuid._saved_uuid1 = uuid.uuid1\n'
             '    exec("def uuid1(node=None, clock_seq=None):\\n'
             '    return _saved_uuid1(node, clock_seq)\\n", vars(uuid))', uuid1),
            ('os.path a new module of its name',
             '_m = types.ModuleType(posixpath.__name__)\n'
             '    vars(_m).update((k, v) for k, v in vars(posixpath).items() if not k.startswith("__"))\n'
             '    os.path = _m', copy),
            ('data descriptor at UUID.int',
             '_slot = uuid.UUID.__dict__.get("int")\n'
             '    class _Int(object):\n'
             '        def __get__(self, o, t):\n'
             '            return _slot.__get__(o, t) if _slot is not None else o.__dict__["int"]\n'
             '        def __set__(self, o, v):\n'
             '            _slot.__set__(o, v)\n'
             '    uuid.UUID.int = _Int()', uuid1),
            # The same built-ins in another object (other built-ins than the
            # interpreter's would put CPython 2.7 in restricted mode).
            ('uuid.__builtins__', 'uuid.__builtins__ = _b if isinstance(uuid.__builtins__, dict) else vars(_b)',
             uuid1),
            ('shutil.__builtins__',
             'shutil.__builtins__ = _b if isinstance(shutil.__builtins__, dict) else vars(_b)', copy),
        ]
        cases += [('copyfileobj.__defaults__', 'shutil.copyfileobj.__defaults__ = (1,)', copy)]
        if PY3:
            cases += [('copy.__kwdefaults__', 'shutil.copy.__kwdefaults__ = {"follow_symlinks": False}', copy),
                      ('copy.__kwdefaults__ changed in place',
                       'shutil.copy.__kwdefaults__["follow_symlinks"] = False', copy)]
        if PY3 and not WINDOWS:
            cases += [('_get_sep code', '_swap(posixpath._get_sep, "_get_sep", "*a")', (PATH_MODULE, 'join'))]
        # Each change made at the second image, and (but for the built-ins
        # given again in another object, which the module takes as they are
        # at its first use) before the first.
        during_only = ('uuid.__builtins__', 'shutil.__builtins__')
        runs = [(3, c) for c in cases] + [(1, c) for c in cases if c[0] not in during_only]
        for at, (case, change, (module, function)) in runs:
            before = (prelude +
                      '_images = [0]\n'
                      '_calls = [[], [], [], [], []]\n'
                      '_real_split = os.path.split\n'
                      'def _split(p):\n'
                      '    _images[0] += 1\n'
                      '    if _images[0] == ' + str(at) + ':\n'
                      '        ' + change.replace('\n    ', '\n        ') + '\n'
                      '    return _real_split(p)\n'
                      'os.path.split = _split\n'
                      'def _profile(frame, event, arg):\n'
                      '    if (event == "call" and frame.f_code.co_name == %r and\n'
                      '            frame.f_globals.get("__name__") == %r):\n'
                      '        _calls[_images[0]].append(1)\n'
                      'sys.setprofile(_profile)\n' % (function, module))
            remove_tree(self.path('out'))
            r = self.run_ok(['photos', 'out'], before=before,
                            after='sys.setprofile(None)\n_report["calls"] = [len(c) for c in _calls]\n')
            calls = r.report['calls']
            # The module's own path at first (on Windows the first image's
            # UUID is uuid1's, which learns the node).
            if at == 3 and ((module, function) == copy and OWN_COPY or (module, function) == uuid1 and not WINDOWS):
                self.assertEqual(calls[2], 0, (case, calls))
            self.assertTrue(all(calls[k] > 0 for k in range(at, 5) if k >= 2), (case, at, calls))
            self.assertEqual(len(self.listing('out')), 4, case)

    def test_another_thread_replacing_what_the_own_paths_reach(self):
        # A thread of the caller's program replaces, as fast as it can while
        # the run goes on, what the own paths and the printing look up:
        # shutil's and uuid's functions, os.path.split and sys.stdout, each
        # time by a new wrapper, so that the one replaced goes away; and
        # entries added to and removed from shutil's and uuid's modules.
        # (On a free-threaded interpreter the two truly run at once.) Every
        # image is copied whole under a name of its own, every line is
        # printed, and the run ends.
        names = ['IMG_%03d.jpg' % k for k in range(100)]
        contents = self.photos('photos', names)
        before = ('import os, shutil, sys, threading, time, uuid\n'
                  '_real = (shutil.copyfile, shutil.copy, uuid.uuid1, os.path.split, sys.stdout)\n'
                  'def _wrap(f):\n'
                  '    def wrapper(*a, **k):\n'
                  '        return f(*a, **k)\n'
                  '    return wrapper\n'
                  'class _Out(object):\n'
                  '    def __init__(self, out):\n'
                  '        self.write, self.flush = out.write, out.flush\n'
                  '_stop = []\n'
                  '_rounds = [0]\n'
                  'def _churn():\n'
                  '    while not _stop:\n'
                  '        k = _rounds[0]\n'
                  '        shutil.copyfile = _wrap(_real[0]) if k % 2 else _real[0]\n'
                  '        shutil.copy = _wrap(_real[1]) if k % 3 == 1 else _real[1]\n'
                  '        uuid.uuid1 = _wrap(_real[2]) if k % 5 == 1 else _real[2]\n'
                  '        os.path.split = _wrap(_real[3]) if k % 7 == 1 else _real[3]\n'
                  '        sys.stdout = _Out(_real[4]) if k % 2 else _real[4]\n'
                  '        for m in (shutil, uuid):\n'
                  '            vars(m)["_junk_%d" % (k % 64)] = [k]\n'
                  '            vars(m).pop("_junk_%d" % ((k + 32) % 64), None)\n'
                  '        _rounds[0] = k + 1\n'
                  'def _restore():\n'
                  '    _stop.append(1)\n'
                  '    _churner.join(60)\n'
                  '    shutil.copyfile, shutil.copy, uuid.uuid1, os.path.split, sys.stdout = _real\n'
                  '_churner = threading.Thread(target=_churn)\n'
                  '_churner.daemon = True\n'
                  '_churner.start()\n'
                  'while not _rounds[0]: time.sleep(0.001)\n')
        after = ('_restore()\n'
                 '_report["churning"] = _churner.is_alive()\n')
        r = self.run_ok(['photos', 'out'], before=before, after=after)
        self.assertFalse(r.report['churning'])
        log = self.read('out/rename.txt').decode('utf-8').splitlines()
        self.assertEqual(sorted(l[:30].rstrip(' ') for l in log), names)
        copies = [l[34:] for l in log]
        self.assertEqual(sorted(copies + ['rename.txt']), self.listing('out'))
        for line in log:
            self.assertEqual(self.read(os.path.join('out', line[34:])), contents[line[:30].rstrip(' ')], line)
        self.assertEqual(len(r.out.decode('utf-8').splitlines()), len(names))


class Durability(ModuleCase):
    def test_killed_mid_run_loses_at_most_the_copy_in_flight(self):
        # SIGKILL once a few hundred copies are logged: every line in the
        # log is whole and names a complete copy; at most one copy (the one
        # in flight) has no line.
        count = 1500 if WINDOWS else 3000  # wine makes the files more slowly
        os.mkdir(self.path('photos'))
        sources = {}
        for k in range(count):
            name = 'IMG_%05d.jpg' % k
            content = b'\xff\xd8' + name.encode('ascii') * 200 + b'\xff\xd9'
            self.write(os.path.join('photos', name), content)
            sources[name] = content
        log_path = self.path('out', 'rename.txt')
        # The progress lines go to a file: a pipe nobody reads would stop
        # the run once it is full.
        output = open(self.path('.output'), 'wb')
        self.addCleanup(output.close)
        proc = subprocess.Popen([sys.executable, '-c', 'import varnolt', 'photos', 'out'], cwd=self.dir,
                                env=self.child_env(self.path('.report')), stdout=output, stderr=output)
        deadline = time.time() + CHILD_TIMEOUT
        while proc.poll() is None and time.time() < deadline:
            if os.path.exists(log_path) and os.path.getsize(log_path) > 300 * 48:
                break
            time.sleep(0.001)
        ended_by_itself = proc.poll() is not None
        if not ended_by_itself:
            proc.kill()  # SIGKILL; TerminateProcess on Windows
        proc.wait()
        self.assertFalse(ended_by_itself, 'the run ended before it was killed: %r' % proc.returncode)

        log = self.read('out/rename.txt')
        self.assertTrue(log.endswith(b'\n'), log[-100:])
        logged = []
        for line in log.decode('ascii').splitlines():
            m = re.match(r'^(IMG_\d{5}\.jpg) {17} -> ([0-9a-f]{8}\.jpg)$', line)
            self.assertTrue(m, line)
            logged.append(m.groups())
        self.assertGreater(len(logged), 300)
        self.assertLess(len(logged), count)
        copies = set(os.listdir(self.path('out'))) - set(['rename.txt'])
        self.assertTrue(set(t for _, t in logged) <= copies)
        self.assertLessEqual(len(copies) - len(logged), 1)
        for name, to_name in logged:
            self.assertEqual(self.read(os.path.join('out', to_name)), sources[name])


    @unittest.skipIf(WINDOWS, 'Windows: copies are made under their names (doc/windows.md)')
    def test_killed_at_any_moment_leaves_no_partial_copy(self):
        # SIGKILL at random moments of runs of 1 MiB images: every file in
        # the destination but the log is a whole copy of a source (a copy
        # has its name only once it is complete).
        if not self.own_copy():
            self.skipTest('the module makes no copy of its own on this interpreter')
        import random
        count = 150
        os.mkdir(self.path('photos'))
        sources = set()
        for k in range(count):
            name = 'IMG_%05d.jpg' % k
            content = b'\xff\xd8' + name.encode('ascii') * (1 << 16) + b'\xff\xd9'
            self.write(os.path.join('photos', name), content)
            sources.add(content)
        output = open(self.path('.output'), 'wb')
        self.addCleanup(output.close)
        log_path = self.path('out', 'rename.txt')
        kills = 0
        for round in range(8):
            remove_tree(self.path('out'))
            proc = subprocess.Popen([sys.executable, '-c', 'import varnolt', 'photos', 'out'], cwd=self.dir,
                                    env=self.child_env(self.path('.report')), stdout=output, stderr=output)
            deadline = time.time() + CHILD_TIMEOUT
            while proc.poll() is None and not os.path.exists(log_path) and time.time() < deadline:
                time.sleep(0.0005)
            # Within the first few images: 150 MiB can copy in well under
            # a tenth of a second from the page cache.
            time.sleep(random.uniform(0, 0.02))
            if proc.poll() is None:
                proc.kill()
                kills += 1
            proc.wait()
            for n in os.listdir(self.path('out')):
                if n != 'rename.txt':
                    copy = self.read(os.path.join('out', n))
                    self.assertTrue(copy in sources, 'a partial copy: %s, %d bytes' % (n, len(copy)))
        self.assertGreater(kills, 0, 'every run ended before it was killed')


# Runs the module's initialisation function again and again in one process
# (through ctypes), on its typical run and its failure paths, and reports
# which kinds of garbage-collected objects grew in number between two equal
# series of runs after a warm-up. A reference the module kept by mistake
# keeps its object alive, so its kind grows with every series. (Objects that
# the collector does not track are LeakSanitizer's part, in the sanitizer
# build.)
REPEATED_RUNS = r'''
import collections, ctypes, gc, os, sys, sysconfig
import varnolt
lib = ctypes.PyDLL(varnolt.__file__)
if sysconfig.get_config_var('Py_GIL_DISABLED'):
    # Initialised in two phases: each run a new module from its definition,
    # executed.
    import importlib.util
    def entry():
        module = importlib.util.module_from_spec(varnolt.__spec__)
        varnolt.__spec__.loader.exec_module(module)
elif sys.version_info[0] >= 3:
    entry = lib.PyInit_varnolt
    entry.restype = ctypes.py_object
else:
    entry = lib.initvarnolt
    entry.restype = None

class Sink(object):
    def write(self, s): pass
    def flush(self): pass

sink = Sink()
outcomes = collections.Counter()

def run(argv, stdout=True):
    sys.argv = ['-c'] + argv
    if stdout:
        sys.stdout = sink
    else:
        del sys.stdout
    try:
        entry()
        outcomes['ok'] += 1
    except Exception as e:
        outcomes[type(e).__name__] += 1
    sys.stdout = sink
    if hasattr(sys, 'exc_clear'):
        sys.exc_clear()

count = [0]
def series(n):
    for _ in range(n):
        count[0] += 1
        k = count[0]
        run(['photos', 'out%05d' % k, 'p_'])            # directory mode
        run(['list.txt', 'list%05d' % k])                # list-file mode
        run(['missing', 'missing%05d' % k])              # line 31
        run(['broken.txt', 'broken%05d' % k])            # line 48
        run([])                                          # line 5
        run(['photos', 'nostdout%05d' % k], stdout=False)  # line 51

def census():
    # As text: the census itself leaves no object for the next one to count.
    gc.collect()
    counts = collections.Counter(type(o).__name__ for o in gc.get_objects())
    return repr(sorted(counts.items()))

census()
series(20)
first = census()
series(20)
second = census()
import ast
import locale
growth = collections.Counter(dict(ast.literal_eval(second)))
growth.subtract(collections.Counter(dict(ast.literal_eval(first))))
sys.stderr.write(repr((dict((k, v) for k, v in growth.items() if v > 0), dict(outcomes))))
'''


class Hygiene(ModuleCase):
    def test_repeated_runs_accumulate_no_objects(self):
        self.photos('photos', ['aa.jpg', 'bb.jpg'])
        self.write('list.txt', b'photos/aa.jpg\n')
        self.write('broken.txt', b'photos/aa.jpg\nphotos/none.jpg\n')
        r = self.run_module(['photos', 'first'], before=REPEATED_RUNS, harness=False)
        self.assertEqual(r.returncode, 0, r)
        growth, outcomes = ast.literal_eval(r.err.decode('utf-8').strip().splitlines()[-1])
        missing = 'FileNotFoundError' if PY3 else PY2_OS_ERROR
        copy_failed = 'FileNotFoundError' if PY3 else 'IOError'
        expected = {'ok': 80, 'IndexError': 40, 'RuntimeError': 40}
        expected[missing] = expected.get(missing, 0) + 40
        expected[copy_failed] = expected.get(copy_failed, 0) + 40
        self.assertEqual(outcomes, expected)
        self.assertEqual(growth, {})


if __name__ == '__main__':
    unittest.main()
