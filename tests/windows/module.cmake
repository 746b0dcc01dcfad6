# The module's suite (tests/python/test_module.py, the one the POSIX builds
# run) under wine with each Windows interpreter the module is built against,
# one test per group: windows.python.module.<Group> (CPython 2.7),
# windows.python3.module.<Group> (CPython 3), windows.pyorg.module.<Group>
# and windows.pyorg3.module.<Group> (python.org's own builds of 2.7 and 3).
# The module is first installed
# from its wheel as pip installs it, into that interpreter's
# Lib/site-packages, and the suite imports it from there. The command is run
# from its unpacked zip (windows.command.zip).
#
# Without an interpreter to run (no archive, e.g. a clone without
# ../shared/windows) an interpreter's tests are listed and skip, saying why.

set(_suite "${PROJECT_SOURCE_DIR}/tests/python/test_module.py")
file(STRINGS "${_suite}" _groups REGEX "^class [A-Za-z]+\\(ModuleCase\\):")
list(TRANSFORM _groups REPLACE "^class ([A-Za-z]+)\\(ModuleCase\\):.*" "\\1")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_suite}")

# A path as the Windows side sees it: wine's drive Z: is the root.
function(varnolt_windows_path out path)
  string(REPLACE "/" "\\" path "${path}")
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

set(_runner "${CMAKE_CURRENT_SOURCE_DIR}/wine-run")
varnolt_windows_path(_examples_w "${PROJECT_SOURCE_DIR}/examples")
varnolt_windows_path(_suite_w "${_suite}")

if(VARNOLT_BUILD_MODULE)
  set(_keys ${VARNOLT_WINDOWS_MODULE_KEYS})
else()
  set(_keys python python3 pyorg pyorg3)
endif()
foreach(_key IN LISTS _keys)
  string(TOUPPER "${_key}" _upper)
  set(_exe "${VARNOLT_WINDOWS_${_upper}_EXE}")
  set(_version "${VARNOLT_WINDOWS_${_upper}_VERSION}")
  set(_wheel "${VARNOLT_WINDOWS_${_upper}_WHEEL}")
  set(_target "${VARNOLT_WINDOWS_${_upper}_TARGET}")
  set(_prefix "windows.${_key}.module")

  set(_why "")
  if(NOT VARNOLT_BUILD_MODULE)
    set(_why "the module is not built (VARNOLT_BUILD_MODULE=OFF)")
  elseif(VARNOLT_WINDOWS_${_upper}_MISSING)
    set(_why "${VARNOLT_WINDOWS_${_upper}_MISSING}")
  elseif(NOT _exe)
    set(_why "no Windows interpreter to run: the module is built against Python_INCLUDE_DIR and Python_LIBRARY only")
  elseif(NOT VARNOLT_WINE)
    set(_why "no wine to run the Windows interpreter")
  endif()

  set(_extra install_wheel)
  if(_key MATCHES "3$")
    list(APPEND _extra suffixes)
  endif()
  if(_why)
    foreach(_group ${_extra} ${_groups})
      add_test(NAME "${_prefix}.${_group}" COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${_why}")
      set_tests_properties("${_prefix}.${_group}" PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: "
                           LABELS "python;windows")
    endforeach()
  else()
    get_filename_component(_root "${_exe}" DIRECTORY)
    set(_site "${_root}/Lib/site-packages")
    varnolt_windows_path(_site_w "${_site}")
    if(_key STREQUAL "python3")
      # The interpreter's own pip (from its ensurepip), which knows only
      # MinGW's platform tags: told python.org's, it installs the wheel into
      # its site folder as into any other (--target).
      string(REGEX REPLACE ".*-" "" _platform "${VARNOLT_WINDOWS_${_upper}_WHEEL_TAG}")
      add_test(NAME "${_prefix}.install_wheel"
               COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/pip-install" "${VARNOLT_WINE}" "${_exe}" "${_wheel}"
                       "${_platform}")
      set(_fixture_timeout 300)
    elseif(_key STREQUAL "pyorg")
      # python.org's 2.7 with the pip of its own ensurepip (7.0.1), as a
      # user installs it: that pip picks the wheel by the tags it knows.
      add_test(NAME "${_prefix}.install_wheel"
               COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/pip-install" "${VARNOLT_WINE}" "${_exe}" "${_wheel}")
      set(_fixture_timeout 300)
    else()
      # pip of the build machine's python3, told the target interpreter's
      # tags; it checks the wheel's name, WHEEL and RECORD and writes the
      # installed .dist-info as for any install. (pip holds a wheel named
      # by its file to the Requires-Python of the interpreter pip runs on,
      # not the one given.)
      add_test(NAME "${_prefix}.install_wheel"
               COMMAND "${VARNOLT_DIST_PYTHON3}" -m pip install --quiet --no-index --no-deps --no-compile
                       --disable-pip-version-check --root-user-action=ignore --only-binary=:all: --platform win_amd64
                       --python-version ${_version} --implementation cp --abi ${VARNOLT_WINDOWS_${_upper}_WHEEL_ABI}
                       --ignore-requires-python --upgrade --target "${_site}" "${_wheel}")
      set(_fixture_timeout 120)
    endif()
    set_tests_properties("${_prefix}.install_wheel" PROPERTIES
      FIXTURES_SETUP varnolt_windows_${_key}_wheel LABELS "python;windows" TIMEOUT ${_fixture_timeout}
      ENVIRONMENT "PIP_CONFIG_FILE=/dev/null;PYTHONNOUSERSITE=1")
    if("suffixes" IN_LIST _extra)
      # The names under which python.org's importer takes the module.
      add_test(NAME "${_prefix}.suffixes"
               COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/suffix-check" "${VARNOLT_WINE}" "${_exe}"
                       "$<TARGET_FILE:${_target}>" "${PROJECT_SOURCE_DIR}/examples/photos")
      set_tests_properties("${_prefix}.suffixes" PROPERTIES LABELS "python;windows" TIMEOUT 120)
    endif()
    foreach(_group ${_groups})
      set(_name "${_prefix}.${_group}")
      add_test(NAME "${_name}" COMMAND "${_runner}" "${VARNOLT_WINE}" "${_exe}" "${_suite_w}" -v "${_group}")
      set_tests_properties("${_name}" PROPERTIES
        FIXTURES_REQUIRED varnolt_windows_${_key}_wheel
        ENVIRONMENT "VARNOLT_MODULE_DIR=${_site_w};VARNOLT_EXAMPLES=${_examples_w}"
        LABELS "python;windows;python${_version}"
        TIMEOUT 300)
    endforeach()
  endif()

  # What the module imports and exports (objdump -p), and the wheel's
  # layout and RECORD, which pip does not check; wherever it is built.
  if(_target AND TARGET "${_target}" AND CMAKE_OBJDUMP)
    string(REPLACE "." "" _digits "${_version}")
    if(_version VERSION_LESS 3)
      set(_init initvarnolt)
    else()
      set(_init PyInit_varnolt)
    endif()
    add_test(NAME "${_prefix}.imports"
             COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/module-imports-check" "${CMAKE_OBJDUMP}"
                     "$<TARGET_FILE:${_target}>" "${_init}" "python${_digits}.dll")
    set_tests_properties("${_prefix}.imports" PROPERTIES LABELS "python;windows" TIMEOUT 60)
    add_test(NAME "${_prefix}.wheel"
             COMMAND "${VARNOLT_DIST_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/wheel-check" "${_wheel}"
                     "${PROJECT_VERSION}" "${VARNOLT_WINDOWS_${_upper}_WHEEL_TAG}"
                     "$<TARGET_FILE_NAME:${_target}>" ${VARNOLT_LICENSE_FILE})
    set_tests_properties("${_prefix}.wheel" PROPERTIES LABELS "python;windows" TIMEOUT 60)
  endif()
endforeach()

if(VARNOLT_WINE)
  add_test(NAME windows.command.zip
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/zip-check" "${VARNOLT_WINE}" "${VARNOLT_ZIP}" "${PROJECT_SOURCE_DIR}/examples")
  set_tests_properties(windows.command.zip PROPERTIES LABELS windows TIMEOUT 120 REQUIRED_FILES "${VARNOLT_ZIP}")
endif()
