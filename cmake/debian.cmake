# What the Debian package has besides the command's files: the copyright
# file in Debian's machine-readable format, with the licence of LICENSE, and
# a changelog, both in /usr/share/doc/varnolt. They are the component
# "debian", left out of a plain `cmake --install` and of the archive. Each
# component that `cmake --install` puts in place (the command, the module)
# comes with LICENSE; the Debian package carries the copyright file in its
# place (cmake/deb_without_license.cmake).

include(GNUInstallDirs)
set(_varnolt_docdir ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${_varnolt_docdir} COMPONENT command)
if(VARNOLT_BUILD_MODULE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${_varnolt_docdir} COMPONENT python)
endif()

# The licence's text after its copyright line, as a field's continuation
# lines: each indented by one space, an empty line as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE _varnolt_license_lines)
set(_varnolt_license_text "")
set(_varnolt_in_text FALSE)
foreach(_line IN LISTS _varnolt_license_lines)
  if(_line MATCHES "^Permission ")
    set(_varnolt_in_text TRUE)
  endif()
  if(_varnolt_in_text)
    if(_line STREQUAL "")
      set(_line ".")
    endif()
    string(APPEND _varnolt_license_text " ${_line}\n")
  endif()
endforeach()
string(STRIP "${_varnolt_license_text}" _varnolt_license_text)
set(_varnolt_license_text " ${_varnolt_license_text}")
set(_varnolt_debian_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${_varnolt_debian_dir}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

# The changelog's one entry: this version, signed by the maintainer, dated
# at configure time (SOURCE_DATE_EPOCH when set, for a reproducible package).
# The package is native (its version has no Debian revision), so its
# changelog is changelog.gz.
string(TIMESTAMP _varnolt_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${_varnolt_debian_dir}/changelog @ONLY)
set(_varnolt_changelog ${_varnolt_debian_dir}/changelog)
if(VARNOLT_GZIP)
  execute_process(COMMAND ${VARNOLT_GZIP} -9nc ${_varnolt_changelog}
                  OUTPUT_FILE ${_varnolt_changelog}.gz RESULT_VARIABLE _varnolt_gzip_result)
  if(_varnolt_gzip_result EQUAL 0)
    set(_varnolt_changelog ${_varnolt_changelog}.gz)
  endif()
endif()
install(FILES ${_varnolt_debian_dir}/copyright ${_varnolt_changelog}
        DESTINATION ${_varnolt_docdir} COMPONENT debian EXCLUDE_FROM_ALL)

# Which components each package takes (read by cpack for each generator).
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake.in
               ${CMAKE_CURRENT_BINARY_DIR}/cpack_project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_project.cmake)
