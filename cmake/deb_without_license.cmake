# Run by cpack for the Debian package once its files are staged: LICENSE
# goes, as its text is in the copyright file beside it (Debian keeps the
# licence there only).
file(GLOB_RECURSE _varnolt_licenses "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/varnolt/LICENSE")
if(_varnolt_licenses)
  file(REMOVE ${_varnolt_licenses})
endif()
