# The Windows packages, made in <build>/dist by cmake/windows_dist.py (with
# the build machine's python3):
#   varnolt-VERSION-win64.zip                    the command with a README.md for
#                                                Windows (windows_dist/README.md)
#                                                and LICENSE (when the tree has one)
#   varnolt-VERSION-cpXY-cpXY[m]-win_amd64.whl   the module as a wheel, when it
#                                                is built (host/cpython/windows.cmake)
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

# The module's wheel: varnolt_wheel(TAG) with the module target built.
function(varnolt_wheel tag)
  set(wheel "${VARNOLT_DIST_DIR}/varnolt-${PROJECT_VERSION}-${tag}.whl")
  add_custom_command(
    OUTPUT "${wheel}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_varnolt_stage}"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:varnolt_module>" "${_varnolt_stage}/$<TARGET_FILE_NAME:varnolt_module>"
    COMMAND "${CMAKE_STRIP}" --strip-debug "${_varnolt_stage}/$<TARGET_FILE_NAME:varnolt_module>"
    COMMAND "${VARNOLT_DIST_PYTHON3}" "${_varnolt_dist_script}" wheel "${wheel}"
            "${_varnolt_stage}/$<TARGET_FILE_NAME:varnolt_module>"
            "${PROJECT_VERSION}" "${tag}" "${PROJECT_DESCRIPTION}" ${VARNOLT_LICENSE_FILE}
    DEPENDS varnolt_module "${_varnolt_dist_script}" ${VARNOLT_LICENSE_FILE}
    COMMENT "The module as ${wheel}")
  add_custom_target(varnolt_wheel ALL DEPENDS "${wheel}")
  set(VARNOLT_WHEEL "${wheel}" CACHE INTERNAL "")
  set(VARNOLT_WHEEL_TAG "${tag}" CACHE INTERNAL "")
  string(REPLACE "-" ";" parts "${tag}")
  list(GET parts 1 abi)
  set(VARNOLT_WHEEL_ABI "${abi}" CACHE INTERNAL "")
endfunction()
