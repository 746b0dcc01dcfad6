# The module for Windows CPythons (2.7 and 3.x), built without running those
# interpreters: their headers and import libraries are settings.
#
#   Python_INCLUDE_DIR  the folder(s) holding Python.h and pyconfig.h: an
#                       installed interpreter's include folder, or a source
#                       tree's Include and PC folders as a list ("T/Include;T/PC")
#   Python_LIBRARY      its import library: libs/python27.lib (or
#                       python3X.lib) of an installed interpreter, or one made
#                       with dlltool (scripts/windows-module-check)
#                       With these two, the module is built for that one
#                       interpreter and the archives below are not used.
#   VARNOLT_WINDOWS_PYTHON_ARCHIVE
#   VARNOLT_WINDOWS_PYTHON3_ARCHIVE
#   VARNOLT_WINDOWS_PYORG_ARCHIVE
#   VARNOLT_WINDOWS_PYORG3_ARCHIVE
#                       instead of the two above: a .tar.xz of an installed
#                       Windows CPython 2.7 (resp. 3.x; the PYORG ones:
#                       python.org's own MSVC builds), one folder with
#                       python.exe and include/ and libs/pythonXY.lib (or
#                       sdk/include/ and sdk/libs/, as beside an embeddable
#                       distribution), extracted into the build tree
#                       (<build>/FOLDER) and built against; its python.exe
#                       then runs the module's tests under wine
#                       (windows.<key>.module.*, key python, python3, pyorg
#                       or pyorg3). An archive that does not exist builds no
#                       module for it and its tests skip, saying so (the
#                       windows preset names the four of ../shared/windows;
#                       the environment variable of the same name, when set,
#                       is taken in place of a path that does not exist, for
#                       a clone elsewhere)
#
# Each module is <build>/<key>/varnolt.pyd (CPython 2; target varnolt_module
# for the key python, else varnolt_module_<key>) or
# <build>/<key>/varnolt.cp3X-win_amd64.pyd (CPython 3, the name with
# python.org's tag, win32 on 32-bit targets). Only the init function is
# exported. For each key the build leaves in the cache
# VARNOLT_WINDOWS_<KEY>_{MISSING,EXE,VERSION,TARGET} and the wheel's
# VARNOLT_WINDOWS_<KEY>_WHEEL{,_TAG,_ABI} (cmake/windows_dist.cmake), which
# tests/windows/module.cmake reads.

set(Python_INCLUDE_DIR "" CACHE STRING "Folder(s) with the Windows interpreter's Python.h and pyconfig.h")
set(Python_LIBRARY "" CACHE FILEPATH "The Windows interpreter's import library (python27.lib, python3X.lib)")
set(VARNOLT_WINDOWS_PYTHON_ARCHIVE "" CACHE FILEPATH
    "A .tar.xz of a Windows CPython 2.7 to build the module against and run its tests with")
set(VARNOLT_WINDOWS_PYTHON3_ARCHIVE "" CACHE FILEPATH
    "A .tar.xz of a Windows CPython 3 to build the module against and run its tests with")
set(VARNOLT_WINDOWS_PYORG_ARCHIVE "" CACHE FILEPATH
    "A .tar.xz of python.org's Windows CPython 2.7 to build the module against and run its tests with")
set(VARNOLT_WINDOWS_PYORG3_ARCHIVE "" CACHE FILEPATH
    "A .tar.xz of python.org's Windows CPython 3 to build the module against and run its tests with")

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_varnolt_platform win_amd64)
else()
  set(_varnolt_platform win32)
endif()

# Extracts ARCHIVE's one folder with a python.exe into the build tree (again
# when the archive changes) and sets <out>_ROOT to it; the folder is the
# build tree's, so the tests may install into its site-packages.
function(varnolt_windows_extract out archive)
  set(tmp "${CMAKE_BINARY_DIR}/win-python.tmp")
  string(SHA256 key "${archive}")
  string(SUBSTRING "${key}" 0 12 key)
  set(stamp "${CMAKE_BINARY_DIR}/win-python-${key}.extracted")
  file(SHA256 "${archive}" digest)
  # The stamp holds the archive's digest and the folder made from it.
  set(previous_digest "")
  set(root "")
  if(EXISTS "${stamp}")
    file(STRINGS "${stamp}" previous)
    list(LENGTH previous count)
    if(count EQUAL 2)
      list(GET previous 0 previous_digest)
      list(GET previous 1 root)
    endif()
  endif()
  if(NOT previous_digest STREQUAL digest OR NOT EXISTS "${root}/python.exe")
    file(REMOVE_RECURSE "${tmp}")
    file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${tmp}")
    file(GLOB found LIST_DIRECTORIES true "${tmp}/*/python.exe")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "${archive} holds no single FOLDER/python.exe")
    endif()
    get_filename_component(folder "${found}" DIRECTORY)
    get_filename_component(name "${folder}" NAME)
    set(root "${CMAKE_BINARY_DIR}/${name}")
    file(REMOVE_RECURSE "${root}")
    file(RENAME "${folder}" "${root}")
    file(REMOVE_RECURSE "${tmp}")
    file(WRITE "${stamp}" "${digest}\n${root}\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${archive}")
  set(${out}_ROOT "${root}" PARENT_SCOPE)
endfunction()

# The major and minor version of the headers in INCLUDE_DIRS: <out>_MAJOR,
# <out>_MINOR.
function(varnolt_windows_header_version out include_dirs)
  find_file(patchlevel patchlevel.h PATHS ${include_dirs} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE)
  find_file(pyconfig pyconfig.h PATHS ${include_dirs} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE)
  if(NOT patchlevel OR NOT pyconfig)
    message(FATAL_ERROR "No patchlevel.h and pyconfig.h in ${include_dirs}")
  endif()
  file(STRINGS "${patchlevel}" major REGEX "^#define[ \t]+PY_MAJOR_VERSION[ \t]+[0-9]+")
  file(STRINGS "${patchlevel}" minor REGEX "^#define[ \t]+PY_MINOR_VERSION[ \t]+[0-9]+")
  string(REGEX REPLACE ".*[ \t]([0-9]+)$" "\\1" major "${major}")
  string(REGEX REPLACE ".*[ \t]([0-9]+)$" "\\1" minor "${minor}")
  set(${out}_MAJOR "${major}" PARENT_SCOPE)
  set(${out}_MINOR "${minor}" PARENT_SCOPE)
endfunction()

# The module for one interpreter: KEY (python, python3, pyorg, pyorg3) names its target,
# its folder and its tests; INCLUDE_DIRS and LIBRARY are the interpreter's.
function(varnolt_windows_module key include_dirs library)
  string(TOUPPER "${key}" upper)
  varnolt_windows_header_version(v "${include_dirs}")
  if(v_MAJOR EQUAL 2)
    set(suffix ".pyd")
  else()
    set(suffix ".cp${v_MAJOR}${v_MINOR}-${_varnolt_platform}.pyd")
  endif()
  if(key STREQUAL "python")
    set(target varnolt_module)
  else()
    set(target varnolt_module_${key})
  endif()
  set(VARNOLT_WINDOWS_${upper}_VERSION "${v_MAJOR}.${v_MINOR}" CACHE INTERNAL "")
  set(VARNOLT_WINDOWS_${upper}_TARGET "${target}" CACHE INTERNAL "")
  message(STATUS "varnolt module: Windows CPython ${v_MAJOR}.${v_MINOR} (${_varnolt_platform}), "
                 "${key}/varnolt${suffix} (${target})")

  # The objects apart, so that an import library can be made from what they
  # need before the module is linked.
  add_library(${target}_objects OBJECT ${_varnolt_sources})
  target_link_libraries(${target}_objects PRIVATE varnolt_job varnolt_cpython_version)
  target_include_directories(${target}_objects SYSTEM PRIVATE ${include_dirs})
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    # Without it the headers describe a 32-bit interpreter (Py_ssize_t,
    # Py_InitModule4), which a 64-bit pythonXY.dll is not.
    target_compile_definitions(${target}_objects PRIVATE MS_WIN64)
  endif()
  if(MINGW)
    # CPython checks its own printf-like formats (%zd) with GCC's printf
    # rules, which mingw maps to the Microsoft run-time's.
    target_compile_options(${target}_objects PRIVATE -Wno-format)
  endif()

  add_library(${target} MODULE $<TARGET_OBJECTS:${target}_objects>)
  # bcrypt: the system's random generator, for the clock-based UUIDs.
  target_link_libraries(${target} PRIVATE "${library}" bcrypt)
  if(MINGW)
    # No DLLs of the compiler's run-time next to the module: the
    # interpreters ship none.
    target_link_options(${target} PRIVATE -static)
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME varnolt
    PREFIX ""
    SUFFIX "${suffix}"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/${key}$<0:>"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/${key}$<0:>")

  install(TARGETS ${target} LIBRARY DESTINATION "${VARNOLT_PYTHON_INSTALL_DIR}" COMPONENT ${key}
                            RUNTIME DESTINATION "${VARNOLT_PYTHON_INSTALL_DIR}" COMPONENT ${key})

  # The wheel of a python.org interpreter's layout: cp27-cp27m-win_amd64
  # for 2.7 (narrow Unicode, "m" ABI up to 3.7), cp311-cp311-win_amd64.
  # The 2.7 wheel also carries cp27-none-win_amd64 (a compressed tag set,
  # cp27m.none): the pip that python.org's 2.7 installs from its ensurepip
  # (7.0.1) knows no ABI tag for 2.7 on Windows but "none".
  set(abi "cp${v_MAJOR}${v_MINOR}")
  if(v_MAJOR EQUAL 2 OR v_MINOR LESS 8)
    string(APPEND abi "m")
  endif()
  set(abis "${abi}")
  if(v_MAJOR EQUAL 2)
    string(APPEND abis ".none")
  endif()
  varnolt_wheel(${key} ${target} "cp${v_MAJOR}${v_MINOR}-${abis}-${_varnolt_platform}")
endfunction()

set(VARNOLT_PYTHON_INSTALL_DIR "Lib/site-packages" CACHE PATH
    "Where cmake --install puts the varnolt modules (relative: under CMAKE_INSTALL_PREFIX)")

set(_varnolt_windows_keys python python3 pyorg pyorg3)
set(VARNOLT_WINDOWS_MODULE_KEYS ${_varnolt_windows_keys} CACHE INTERNAL "")
foreach(_key IN LISTS _varnolt_windows_keys)
  string(TOUPPER "${_key}" _upper)
  foreach(_what MISSING EXE VERSION TARGET WHEEL WHEEL_TAG WHEEL_ABI)
    set(VARNOLT_WINDOWS_${_upper}_${_what} "" CACHE INTERNAL "")
  endforeach()
endforeach()

if(Python_INCLUDE_DIR OR Python_LIBRARY)
  if(NOT Python_INCLUDE_DIR OR NOT Python_LIBRARY)
    message(FATAL_ERROR "The module for Windows needs both Python_INCLUDE_DIR and Python_LIBRARY "
                        "(the interpreter's headers and import library)")
  endif()
  set(VARNOLT_WINDOWS_MODULE_KEYS python CACHE INTERNAL "")
  varnolt_windows_module(python "${Python_INCLUDE_DIR}" "${Python_LIBRARY}")
  return()
endif()
if(NOT VARNOLT_WINDOWS_PYTHON_ARCHIVE AND NOT VARNOLT_WINDOWS_PYTHON3_ARCHIVE
   AND NOT VARNOLT_WINDOWS_PYORG_ARCHIVE AND NOT VARNOLT_WINDOWS_PYORG3_ARCHIVE)
  message(FATAL_ERROR "The module for Windows needs Python_INCLUDE_DIR and Python_LIBRARY "
                      "(the interpreter's headers and import library), one of VARNOLT_WINDOWS_PYTHON_ARCHIVE, "
                      "_PYTHON3_, _PYORG_ or _PYORG3_ARCHIVE, or -DVARNOLT_BUILD_MODULE=OFF")
endif()

foreach(_key IN LISTS _varnolt_windows_keys)
  string(TOUPPER "${_key}" _upper)
  set(_var VARNOLT_WINDOWS_${_upper}_ARCHIVE)
  set(_archive "${${_var}}")
  if(_archive AND NOT EXISTS "${_archive}" AND DEFINED ENV{${_var}})
    set(_archive "$ENV{${_var}}")
  endif()
  if(NOT _archive)
    set(VARNOLT_WINDOWS_${_upper}_MISSING "no Windows CPython named (${_var} is not set)" CACHE INTERNAL "")
    continue()
  endif()
  if(NOT EXISTS "${_archive}")
    set(VARNOLT_WINDOWS_${_upper}_MISSING "no Windows CPython: ${_archive} does not exist" CACHE INTERNAL "")
    message(STATUS "varnolt module (${_key}): not built, ${VARNOLT_WINDOWS_${_upper}_MISSING}")
    continue()
  endif()
  varnolt_windows_extract(_interpreter "${_archive}")
  # An installed interpreter's include/ and libs/, or the sdk/ beside an
  # embeddable distribution (which has none of its own).
  set(_sdk "${_interpreter_ROOT}")
  if(NOT EXISTS "${_sdk}/include/Python.h" AND EXISTS "${_sdk}/sdk/include/Python.h")
    set(_sdk "${_interpreter_ROOT}/sdk")
  endif()
  varnolt_windows_header_version(_v "${_sdk}/include")
  set(_library "${_sdk}/libs/python${_v_MAJOR}${_v_MINOR}.lib")
  if(NOT EXISTS "${_library}")
    message(FATAL_ERROR "${_archive} holds no libs/python${_v_MAJOR}${_v_MINOR}.lib")
  endif()
  string(REGEX MATCH "3$" _wants3 "${_key}")
  if(_wants3 AND NOT _v_MAJOR EQUAL 3)
    message(FATAL_ERROR "${_var}: ${_archive} holds CPython ${_v_MAJOR}.${_v_MINOR}, not a CPython 3")
  elseif(_key STREQUAL "pyorg" AND NOT _v_MAJOR EQUAL 2)
    message(FATAL_ERROR "${_var}: ${_archive} holds CPython ${_v_MAJOR}.${_v_MINOR}, not a CPython 2.7")
  endif()
  varnolt_windows_module(${_key} "${_sdk}/include" "${_library}")
  set(VARNOLT_WINDOWS_${_upper}_EXE "${_interpreter_ROOT}/python.exe" CACHE INTERNAL "")
endforeach()
