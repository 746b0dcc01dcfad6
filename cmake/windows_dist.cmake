# The Windows packages, made in <build>/dist by cmake/windows_dist.py (with
# the build machine's python3):
#   varnolt-VERSION-win64.zip                    the command with a README.md for
#                                                Windows (windows_dist/README.md)
#                                                and LICENSE (when the tree has one)
#   varnolt-VERSION-cpXY-cpXY[m]-win_amd64.whl   the module as a wheel, one for each
#                                                interpreter it is built for
#                                                (host/cpython/windows.cmake)
find_program(VARNOLT_DIST_PYTHON3 NAMES python3 REQUIRED DOC "Makes the Windows wheel and zip")
set(VARNOLT_DIST_DIR "${CMAKE_BINARY_DIR}/dist")
set(_varnolt_dist_script "${PROJECT_SOURCE_DIR}/cmake/windows_dist.py")
set(VARNOLT_LICENSE_FILE "")
if(EXISTS "${PROJECT_SOURCE_DIR}/LICENSE")
  set(VARNOLT_LICENSE_FILE "${PROJECT_SOURCE_DIR}/LICENSE")
endif()

# The zip's README is written for Windows (varnolt.exe, the wheel), not the
# repository's.
set(_varnolt_readme "${CMAKE_CURRENT_LIST_DIR}/windows_dist/README.md")
# The binaries are shipped without their debugging information.
set(_varnolt_stage "${VARNOLT_DIST_DIR}/stage")
set(VARNOLT_ZIP "${VARNOLT_DIST_DIR}/varnolt-${PROJECT_VERSION}-win64.zip")
add_custom_command(
  OUTPUT "${VARNOLT_ZIP}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_varnolt_stage}"
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:varnolt>" "${_varnolt_stage}/varnolt.exe"
  COMMAND "${CMAKE_STRIP}" --strip-debug "${_varnolt_stage}/varnolt.exe"
  COMMAND "${VARNOLT_DIST_PYTHON3}" "${_varnolt_dist_script}" zip "${VARNOLT_ZIP}"
          "varnolt-${PROJECT_VERSION}-win64" "${_varnolt_stage}/varnolt.exe" "${_varnolt_readme}"
          ${VARNOLT_LICENSE_FILE}
  DEPENDS varnolt "${_varnolt_dist_script}" "${_varnolt_readme}" ${VARNOLT_LICENSE_FILE}
  COMMENT "The command as ${VARNOLT_ZIP}")
add_custom_target(varnolt_zip ALL DEPENDS "${VARNOLT_ZIP}")

# A module's wheel: varnolt_wheel(KEY TARGET TAG) with the module target
# TARGET built (host/cpython/windows.cmake); the target varnolt_wheel (KEY
# python) or varnolt_wheel_KEY makes it, and the cache holds its path, tag
# and ABI tag as VARNOLT_WINDOWS_<KEY>_WHEEL, _WHEEL_TAG, _WHEEL_ABI.
#   The wheels of the keys python and python3 are made in <build>/dist, those
# of other keys (pyorg, pyorg3: built against python.org's own headers, with
# the same tags) in <build>/dist/KEY.
function(varnolt_wheel key target tag)
  string(TOUPPER "${key}" upper)
  if(key STREQUAL "python" OR key STREQUAL "python3")
    set(wheel "${VARNOLT_DIST_DIR}/varnolt-${PROJECT_VERSION}-${tag}.whl")
  else()
    set(wheel "${VARNOLT_DIST_DIR}/${key}/varnolt-${PROJECT_VERSION}-${tag}.whl")
  endif()
  get_filename_component(wheel_dir "${wheel}" DIRECTORY)
  set(stage "${_varnolt_stage}/${key}")
  set(staged "${stage}/$<TARGET_FILE_NAME:${target}>")
  add_custom_command(
    OUTPUT "${wheel}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${stage}" "${wheel_dir}"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${target}>" "${staged}"
    COMMAND "${CMAKE_STRIP}" --strip-debug "${staged}"
    COMMAND "${VARNOLT_DIST_PYTHON3}" "${_varnolt_dist_script}" wheel "${wheel}" "${staged}"
            "${PROJECT_VERSION}" "${tag}" "${PROJECT_DESCRIPTION}" ${VARNOLT_LICENSE_FILE}
    DEPENDS ${target} "${_varnolt_dist_script}" ${VARNOLT_LICENSE_FILE}
    COMMENT "The module as ${wheel}")
  if(key STREQUAL "python")
    add_custom_target(varnolt_wheel ALL DEPENDS "${wheel}")
  else()
    add_custom_target(varnolt_wheel_${key} ALL DEPENDS "${wheel}")
  endif()
  # The first ABI tag of a compressed set (cp27m of cp27m.none).
  string(REPLACE "-" ";" parts "${tag}")
  list(GET parts 1 abi)
  string(REGEX REPLACE "\\..*" "" abi "${abi}")
  set(VARNOLT_WINDOWS_${upper}_WHEEL "${wheel}" CACHE INTERNAL "")
  set(VARNOLT_WINDOWS_${upper}_WHEEL_TAG "${tag}" CACHE INTERNAL "")
  set(VARNOLT_WINDOWS_${upper}_WHEEL_ABI "${abi}" CACHE INTERNAL "")
endfunction()
