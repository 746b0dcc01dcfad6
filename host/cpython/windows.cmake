# The module for a Windows CPython (2.7 or 3.x), built without running that
# interpreter: its headers and import library are settings.
#
#   Python_INCLUDE_DIR  the folder(s) holding Python.h and pyconfig.h: an
#                       installed interpreter's include folder, or a source
#                       tree's Include and PC folders as a list ("T/Include;T/PC")
#   Python_LIBRARY      its import library: libs/python27.lib (or
#                       python3X.lib) of an installed interpreter, or one made
#                       with dlltool (scripts/windows-module-check)
#
# The module is ${CMAKE_BINARY_DIR}/python/varnolt.pyd for CPython 2 and
# varnolt.cp3X-win_amd64.pyd (win32 on 32-bit targets) for CPython 3; only its
# init function is exported.

set(Python_INCLUDE_DIR "" CACHE STRING "Folder(s) with the Windows interpreter's Python.h and pyconfig.h")
set(Python_LIBRARY "" CACHE FILEPATH "The Windows interpreter's import library (python27.lib, python3X.lib)")
if(NOT Python_INCLUDE_DIR OR NOT Python_LIBRARY)
  message(FATAL_ERROR "The module for Windows needs Python_INCLUDE_DIR and Python_LIBRARY "
                      "(the interpreter's headers and import library), or -DVARNOLT_BUILD_MODULE=OFF")
endif()
find_file(_varnolt_patchlevel patchlevel.h PATHS ${Python_INCLUDE_DIR} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE)
find_file(_varnolt_pyconfig pyconfig.h PATHS ${Python_INCLUDE_DIR} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE)
if(NOT _varnolt_patchlevel OR NOT _varnolt_pyconfig)
  message(FATAL_ERROR "No patchlevel.h and pyconfig.h in Python_INCLUDE_DIR (${Python_INCLUDE_DIR})")
endif()
file(STRINGS "${_varnolt_patchlevel}" _major REGEX "^#define[ \t]+PY_MAJOR_VERSION[ \t]+[0-9]+")
file(STRINGS "${_varnolt_patchlevel}" _minor REGEX "^#define[ \t]+PY_MINOR_VERSION[ \t]+[0-9]+")
string(REGEX REPLACE ".*[ \t]([0-9]+)$" "\\1" _major "${_major}")
string(REGEX REPLACE ".*[ \t]([0-9]+)$" "\\1" _minor "${_minor}")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_platform win_amd64)
else()
  set(_platform win32)
endif()
if(_major EQUAL 2)
  set(_suffix ".pyd")
else()
  set(_suffix ".cp${_major}${_minor}-${_platform}.pyd")
endif()
set(VARNOLT_PYTHON_VERSION "${_major}.${_minor}" CACHE INTERNAL "")

message(STATUS "varnolt module: Windows CPython ${_major}.${_minor} (${_platform}), varnolt${_suffix}")

# The objects apart, so that an import library can be made from what they
# need before the module is linked.
add_library(varnolt_module_objects OBJECT ${_varnolt_sources})
target_link_libraries(varnolt_module_objects PRIVATE varnolt_job varnolt_cpython_version)
target_include_directories(varnolt_module_objects SYSTEM PRIVATE ${Python_INCLUDE_DIR})
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  # Without it the headers describe a 32-bit interpreter (Py_ssize_t,
  # Py_InitModule4), which a 64-bit pythonXY.dll is not.
  target_compile_definitions(varnolt_module_objects PRIVATE MS_WIN64)
endif()
if(MINGW)
  # CPython checks its own printf-like formats (%zd) with GCC's printf rules,
  # which mingw maps to the Microsoft run-time's.
  target_compile_options(varnolt_module_objects PRIVATE -Wno-format)
endif()

add_library(varnolt_module MODULE $<TARGET_OBJECTS:varnolt_module_objects>)
# bcrypt: the system's random generator, for the clock-based UUIDs.
target_link_libraries(varnolt_module PRIVATE "${Python_LIBRARY}" bcrypt)
if(MINGW)
  # No DLLs of the compiler's run-time next to the module.
  target_link_options(varnolt_module PRIVATE -static)
endif()
set_target_properties(varnolt_module PROPERTIES
  OUTPUT_NAME varnolt
  PREFIX ""
  SUFFIX "${_suffix}"
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/python$<0:>"
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/python$<0:>")

set(VARNOLT_PYTHON_INSTALL_DIR "Lib/site-packages" CACHE PATH
    "Where cmake --install puts the varnolt module (relative: under CMAKE_INSTALL_PREFIX)")
install(TARGETS varnolt_module LIBRARY DESTINATION "${VARNOLT_PYTHON_INSTALL_DIR}" COMPONENT python
                               RUNTIME DESTINATION "${VARNOLT_PYTHON_INSTALL_DIR}" COMPONENT python)
