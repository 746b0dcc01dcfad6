# The module's suite (tests/python/test_module.py, the one the POSIX builds
# run) under wine with the Windows interpreter the module is built against,
# one test per group: windows.python.module.<Group>. The module is first
# installed from its wheel as pip installs it, into that interpreter's
# Lib/site-packages, and the suite imports it from there. The command is run
# from its unpacked zip (windows.command.zip).
#
# Without an interpreter to run (no VARNOLT_WINDOWS_PYTHON_ARCHIVE, e.g. a
# clone without ../shared/windows) the tests are listed and skip, saying why.

set(_suite "${PROJECT_SOURCE_DIR}/tests/python/test_module.py")
file(STRINGS "${_suite}" _groups REGEX "^class [A-Za-z]+\\(ModuleCase\\):")
list(TRANSFORM _groups REPLACE "^class ([A-Za-z]+)\\(ModuleCase\\):.*" "\\1")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_suite}")

# A path as the Windows side sees it: wine's drive Z: is the root.
function(varnolt_windows_path out path)
  string(REPLACE "/" "\\" path "${path}")
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

set(_why "")
if(NOT VARNOLT_BUILD_MODULE)
  set(_why "the module is not built (VARNOLT_BUILD_MODULE=OFF)")
elseif(VARNOLT_WINDOWS_PYTHON_MISSING)
  set(_why "${VARNOLT_WINDOWS_PYTHON_MISSING}")
elseif(NOT VARNOLT_WINDOWS_PYTHON_EXE)
  set(_why "no Windows interpreter to run: the module is built against Python_INCLUDE_DIR and Python_LIBRARY only")
elseif(NOT VARNOLT_WINE)
  set(_why "no wine to run the Windows interpreter")
endif()

set(_runner "${CMAKE_CURRENT_SOURCE_DIR}/wine-run")
if(_why)
  foreach(_group install_wheel ${_groups})
    set(_name "windows.python.module.${_group}")
    add_test(NAME "${_name}" COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${_why}")
    set_tests_properties("${_name}" PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: " LABELS "python;windows")
  endforeach()
else()
  get_filename_component(_root "${VARNOLT_WINDOWS_PYTHON_EXE}" DIRECTORY)
  set(_site "${_root}/Lib/site-packages")
  # pip of the build machine's python3, told the target interpreter's tags;
  # it checks the wheel's name, WHEEL and RECORD and writes the installed
  # .dist-info as for any install. (pip holds a wheel named by its file to
  # the Requires-Python of the interpreter pip runs on, not the one given.)
  add_test(NAME windows.python.module.install_wheel
           COMMAND "${VARNOLT_DIST_PYTHON3}" -m pip install --quiet --no-index --no-deps --no-compile
                   --disable-pip-version-check --root-user-action=ignore --only-binary=:all: --platform win_amd64
                   --python-version ${VARNOLT_PYTHON_VERSION} --implementation cp --abi ${VARNOLT_WHEEL_ABI} --ignore-requires-python --upgrade
                   --target "${_site}" "${VARNOLT_WHEEL}")
  set_tests_properties(windows.python.module.install_wheel PROPERTIES
    FIXTURES_SETUP varnolt_windows_wheel LABELS "python;windows" TIMEOUT 120
    ENVIRONMENT "PIP_CONFIG_FILE=/dev/null;PYTHONNOUSERSITE=1")
  varnolt_windows_path(_site_w "${_site}")
  varnolt_windows_path(_examples_w "${PROJECT_SOURCE_DIR}/examples")
  varnolt_windows_path(_suite_w "${_suite}")
  foreach(_group ${_groups})
    set(_name "windows.python.module.${_group}")
    add_test(NAME "${_name}"
             COMMAND "${_runner}" "${VARNOLT_WINE}" "${VARNOLT_WINDOWS_PYTHON_EXE}" "${_suite_w}" -v "${_group}")
    set_tests_properties("${_name}" PROPERTIES
      FIXTURES_REQUIRED varnolt_windows_wheel
      ENVIRONMENT "VARNOLT_MODULE_DIR=${_site_w};VARNOLT_EXAMPLES=${_examples_w}"
      LABELS "python;windows;python${VARNOLT_PYTHON_VERSION}"
      TIMEOUT 300)
  endforeach()
endif()

if(VARNOLT_WINE)
  add_test(NAME windows.command.zip
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/zip-check" "${VARNOLT_WINE}" "${VARNOLT_ZIP}" "${PROJECT_SOURCE_DIR}/examples")
  set_tests_properties(windows.command.zip PROPERTIES LABELS windows TIMEOUT 120 REQUIRED_FILES "${VARNOLT_ZIP}")
endif()

# What the module imports and exports (objdump -p), wherever it is built.
if(TARGET varnolt_module AND CMAKE_OBJDUMP)
  string(REPLACE "." "" _digits "${VARNOLT_PYTHON_VERSION}")
  if(VARNOLT_PYTHON_VERSION VERSION_LESS 3)
    set(_init initvarnolt)
  else()
    set(_init PyInit_varnolt)
  endif()
  add_test(NAME windows.python.module.imports
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/module-imports-check" "${CMAKE_OBJDUMP}"
                   "$<TARGET_FILE:varnolt_module>" "${_init}" "python${_digits}.dll")
  set_tests_properties(windows.python.module.imports PROPERTIES LABELS "python;windows" TIMEOUT 60)

  # The wheel's layout and RECORD, which pip does not check.
  add_test(NAME windows.python.module.wheel
           COMMAND "${VARNOLT_DIST_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/wheel-check" "${VARNOLT_WHEEL}"
                   "${PROJECT_VERSION}" "${VARNOLT_WHEEL_TAG}" "$<TARGET_FILE_NAME:varnolt_module>"
                   ${VARNOLT_LICENSE_FILE})
  set_tests_properties(windows.python.module.wheel PROPERTIES LABELS "python;windows" TIMEOUT 60)
endif()
