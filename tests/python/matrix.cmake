# The module's suite on every CPython this machine has (VARNOLT_PYTHON_MATRIX):
# for each interpreter found, one test builds the module for it into
# <build>/python-X.Y.Z/ (a build of this source tree with only the module),
# and the suite's groups run on it as python.X.Y.Z.module.<Group>. Each
# version the module supports that is not found gives a skipped test,
# python.X.Y.module (python.2.7.8.module, python.3.14.7.module and
# python.3.14.7t.module for the releases below), and a line at configure
# time saying where it was looked for. A free-threaded interpreter's
# version ends in "t" (3.14.7t), as its tests' names do.
#
#   VARNOLT_PYTHON_MATRIX_INTERPRETERS
#       the interpreters to test (a list of paths); default: those found as
#       ~/.pyenv/versions/*/bin/pythonX.Y and /usr/bin/python3, and CPython
#       2.7.8, 3.14.7 and free-threaded 3.14.7 (3.14.7t) from
#       VARNOLT_SHARED_PYTHONS
#   VARNOLT_SHARED_PYTHONS
#       the folder of the archives of CPython 2.7.8, 3.14.7 and 3.14.7t for
#       Linux (cpython-X.Y.Z[t]-linux-x86_64.tar.xz, which no package
#       registry has);
#       default: ../shared/linux beside the repository. Each is extracted
#       into <build>/cpython-X.Y.Z/ at configure time (again when the
#       archive changes); a missing one gives its skipped test.
#
# The interpreter the build's own module is for (VARNOLT_PYTHON) is left
# out: python.module.<Group> tests it.

set(VARNOLT_PYTHON_MATRIX_INTERPRETERS "" CACHE STRING
    "Interpreters to build and test the module for (default: those found on this machine)")

# The versions the module supports (3.14: the shared releases), and the
# releases taken from the shared archives (3.14.7t: the free-threaded
# build, whose interpreter is python3.14t).
set(_versions 2.7 3.6 3.7 3.8 3.9 3.10 3.11 3.12 3.13)
set(_shared_releases 2.7.8 3.14.7 3.14.7t)

# Each shared release extracted into the build tree, where its tests may
# write; _shared_<release> is its interpreter, or empty.
include(${CMAKE_CURRENT_SOURCE_DIR}/shared_pythons.cmake)
foreach(_release IN LISTS _shared_releases)
  varnolt_shared_python(${_release} _shared_${_release})
endforeach()

set(_candidates ${VARNOLT_PYTHON_MATRIX_INTERPRETERS})
if(NOT _candidates)
  file(GLOB _candidates LIST_DIRECTORIES false "$ENV{HOME}/.pyenv/versions/*/bin/python*")
  list(FILTER _candidates INCLUDE REGEX "/python[23]\\.[0-9]+$")
  list(SORT _candidates COMPARE NATURAL)
  foreach(_extra ${_shared_2.7.8} /usr/bin/python3 ${_shared_3.14.7} ${_shared_3.14.7t})
    if(EXISTS "${_extra}")
      list(APPEND _candidates "${_extra}")
    endif()
  endforeach()
endif()

# One line: X.Y.Z (X.Y.Zt when free-threaded), then the include folder.
set(_query "import sys, sysconfig; sys.stdout.write('%d.%d.%d%s\\n%s\\n' % (sys.version_info[:3] + ('t' if sysconfig.get_config_var('Py_GIL_DISABLED') else '', sysconfig.get_paths()['include'])))")
file(REAL_PATH "${VARNOLT_PYTHON_EXECUTABLE}" _own)
set(_seen_real "")
# The build's own interpreter counts as found: python.module.* tests it.
string(REGEX MATCH "^[0-9]+\\.[0-9]+" _own_minor "${VARNOLT_PYTHON_VERSION}")
set(_found_versions "${_own_minor}")
foreach(_python IN LISTS _candidates)
  file(REAL_PATH "${_python}" _real)
  if(_real IN_LIST _seen_real)
    continue()
  endif()
  list(APPEND _seen_real "${_real}")
  execute_process(COMMAND "${_python}" -c "${_query}" OUTPUT_VARIABLE _answer RESULT_VARIABLE _result ERROR_QUIET)
  if(NOT _result EQUAL 0)
    message(STATUS "varnolt module matrix: ${_python} does not run (${_result}): skipped")
    continue()
  endif()
  string(STRIP "${_answer}" _answer)
  string(REPLACE "\n" ";" _answer "${_answer}")
  list(GET _answer 0 _version)
  list(GET _answer 1 _include)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" _minor "${_version}")
  list(APPEND _found_versions "${_minor}" "${_version}")
  if(_real STREQUAL _own)
    message(STATUS "varnolt module matrix: CPython ${_version} (${_python}) is the build's own: python.module.*")
    continue()
  endif()
  if(NOT EXISTS "${_include}/Python.h")
    message(STATUS "varnolt module matrix: CPython ${_version} (${_python}) has no headers at ${_include}: skipped")
    continue()
  endif()

  set(_name "python.${_version}.module")
  set(_dir "${CMAKE_BINARY_DIR}/python-${_version}")
  add_test(NAME "${_name}.build"
           COMMAND "${CMAKE_COMMAND}"
             "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DBINARY_DIR=${_dir}" "-DPYTHON=${_python}"
             "-DGENERATOR=${CMAKE_GENERATOR}" "-DCXX_COMPILER=${CMAKE_CXX_COMPILER}"
             "-DBUILD_TYPE=${CMAKE_BUILD_TYPE}" "-DWARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}"
             -P "${CMAKE_CURRENT_SOURCE_DIR}/build_module.cmake")
  set_tests_properties("${_name}.build" PROPERTIES
    FIXTURES_SETUP "${_name}" TIMEOUT 900 LABELS "python;python-matrix;python${_minor}")
  foreach(_group IN LISTS _groups)
    add_test(NAME "${_name}.${_group}" COMMAND "${_python}" "${_suite}" -v "${_group}")
    set_tests_properties("${_name}.${_group}" PROPERTIES
      ENVIRONMENT "VARNOLT_MODULE_DIR=${_dir}/python;VARNOLT_EXAMPLES=${PROJECT_SOURCE_DIR}/examples"
      FIXTURES_REQUIRED "${_name}"
      LABELS "python;python-matrix;python${_minor}")
  endforeach()
endforeach()

# A supported version this machine lacks: a skipped test that says so.
foreach(_want ${_shared_releases} ${_versions})
  if(_want IN_LIST _found_versions)
    continue()
  endif()
  if(VARNOLT_PYTHON_MATRIX_INTERPRETERS)
    # Only the interpreters named are looked at, wherever others may be.
    set(_why "no CPython ${_want} among VARNOLT_PYTHON_MATRIX_INTERPRETERS")
  elseif(_want IN_LIST _shared_releases)
    set(_why "CPython ${_want} not found: no ${VARNOLT_SHARED_PYTHONS}/cpython-${_want}-linux-x86_64.tar.xz")
  else()
    set(_why "no CPython ${_want} found (looked for ~/.pyenv/versions/*/bin/python${_want} and /usr/bin/python3; set VARNOLT_PYTHON_MATRIX_INTERPRETERS to name one)")
  endif()
  message(STATUS "varnolt module matrix: ${_why}: skipped")
  add_test(NAME "python.${_want}.module" COMMAND "${CMAKE_COMMAND}" -E echo "${_why}: skipped")
  set_tests_properties("python.${_want}.module" PROPERTIES
    SKIP_REGULAR_EXPRESSION ": skipped" LABELS "python;python-matrix")
endforeach()
