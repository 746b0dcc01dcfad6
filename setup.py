# -*- coding: utf-8 -*-
"""Builds the varnolt extension module for the interpreter that runs this.

    pip install .                        # CPython 3 (pyproject.toml)
    python3 -P -m build                  # an sdist and a wheel (or pyproject-build)
    python2.7 setup.py build_ext --inplace
    python2.7 setup.py install           # CPython 2.7, with its distutils

The sources are those of the CMake build: the list in host/cpython/sources.txt
(with the header-only run in job/), compiled as C++20 with hidden symbols;
the version is the one in VERSION. Needs only a C++20 compiler and the
interpreter's headers.
"""
import glob
import io
import os
import sys
import sysconfig

try:
    from setuptools import Extension, setup
    from setuptools.command.build_ext import build_ext
    HAVE_SETUPTOOLS = True
except ImportError:  # CPython 2.7 without setuptools
    from distutils.core import Extension, setup
    from distutils.command.build_ext import build_ext
    HAVE_SETUPTOOLS = False

HERE = os.path.dirname(os.path.abspath(__file__))


def read(name):
    with io.open(os.path.join(HERE, name), encoding='utf-8') as f:
        return f.read()


def lines(name):
    """The lines of a list file, without comments and blank lines (as str,
    which 2.7's distutils requires)."""
    return [str(l.strip()) for l in read(name).splitlines() if l.strip() and not l.startswith('#')]


def first_section(text):
    """The README up to its first second-level heading: what varnolt is."""
    head = []
    for line in text.splitlines():
        if line.startswith('## '):
            break
        head.append(line)
    return '\n'.join(head).strip() + '\n'


VERSION = lines('VERSION')[0]
SOURCES = lines(os.path.join('host', 'cpython', 'sources.txt'))
HEADERS = sorted(glob.glob('job/*.hpp') + glob.glob('host/cpython/*.hpp') + glob.glob('host/cpython/*.def') + [
    'host/native/fd.hpp', 'host/native/copy_range.hpp', 'host/common/uuid_source.hpp',
    'host/windows/handle.hpp', 'host/windows/copy_chunk.hpp'])


# dladdr (in libdl before glibc 2.34); the system's random generator on
# Windows.
if sys.platform.startswith('linux'):
    LIBRARIES = ['dl']
elif sys.platform == 'win32':
    LIBRARIES = ['bcrypt']
else:
    LIBRARIES = []


class BuildCxx20(build_ext):
    """build_ext with the flags of the CMake build that matter for the module."""

    def build_extensions(self):
        compiler = self.compiler
        # The interpreter's headers where it is now: a relocated installation
        # (one extracted where it was not built) has them there, and not
        # where an older setuptools looks, under the prefix it was built for.
        include = sysconfig.get_paths()['include']
        if os.path.isfile(os.path.join(include, 'Python.h')) and include not in compiler.include_dirs:
            compiler.include_dirs.append(include)
        if compiler.compiler_type == 'msvc':
            flags = ['/std:c++20', '/EHsc']
        else:
            flags = ['-std=c++20', '-fvisibility=hidden', '-fvisibility-inlines-hidden']
            # The interpreter's C flags include some that only apply to C.
            for attr in ('compiler_so', 'compiler'):
                command = getattr(compiler, attr, None)
                if command:
                    setattr(compiler, attr, [a for a in command if a != '-Wstrict-prototypes'])
            # Its headers are system headers, as in the CMake build: not held
            # to the warnings of C++20 (2.7's use `register`).
            for d in compiler.include_dirs + (self.include_dirs or []):
                if d not in ('.', HERE) and d not in flags:
                    flags += ['-isystem', d]
        # The module ships stripped, as the command does (build_ext --debug
        # keeps its symbols and debug information).
        link = ['-s'] if sys.platform.startswith('linux') and not self.debug else []
        for ext in self.extensions:
            ext.extra_compile_args = flags + list(ext.extra_compile_args or [])
            ext.extra_link_args = link + list(ext.extra_link_args or [])
        build_ext.build_extensions(self)


extra = {}
if HAVE_SETUPTOOLS:
    extra = dict(
        long_description=first_section(read('README.md')),
        long_description_content_type='text/markdown',
        python_requires='>=2.7, !=3.0.*, !=3.1.*, !=3.2.*',
    )

setup(
    name='varnolt',
    version=VERSION,
    description='Copy JPEG images under short unique names (importing the module runs the job)',
    url='https://varnolt.example/',
    author='The varnolt authors',
    license='MIT',
    classifiers=[
        'Environment :: Console',
        'License :: OSI Approved :: MIT License',
        'Operating System :: POSIX',
        'Programming Language :: C++',
        'Programming Language :: Python :: 2',
        'Programming Language :: Python :: 2.7',
        'Programming Language :: Python :: 3',
        'Programming Language :: Python :: Implementation :: CPython',
        'Topic :: Multimedia :: Graphics',
    ],
    packages=[],
    ext_modules=[
        Extension(
            'varnolt',
            sources=SOURCES,
            depends=HEADERS,
            include_dirs=['.'],
            libraries=LIBRARIES,
            language='c++',
        )
    ],
    cmdclass={'build_ext': BuildCxx20},
    **extra
)
