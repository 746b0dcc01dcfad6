# The CPythons for Linux that no package registry has, from their archives
# (cpython-X.Y.Z[t]-linux-x86_64.tar.xz) in VARNOLT_SHARED_PYTHONS; a
# release ending in "t" is free-threaded (its interpreter pythonX.Yt).
#
#   varnolt_shared_python(RELEASE OUT)
#       extracts the archive of RELEASE into <build>/cpython-RELEASE/ at
#       configure time (again when the archive changes), where its tests may
#       write, and sets OUT to its interpreter; to empty when there is no
#       archive.
include_guard(GLOBAL)

set(VARNOLT_SHARED_PYTHONS "${PROJECT_SOURCE_DIR}/../shared/linux" CACHE PATH
    "Folder of the archives of CPython 2.7.8, 3.14.7 and 3.14.7t for Linux that the module's tests extract and use")

function(varnolt_shared_python release out)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" _minor "${release}")
  string(REGEX MATCH "t$" _abi "${release}")
  set(_archive "${VARNOLT_SHARED_PYTHONS}/cpython-${release}-linux-x86_64.tar.xz")
  set(_root "${CMAKE_BINARY_DIR}/cpython-${release}")
  set(_exe "${_root}/bin/python${_minor}${_abi}")
  set(${out} "" PARENT_SCOPE)
  if(NOT EXISTS "${_archive}")
    return()
  endif()
  set(_stamp "${_root}.extracted")
  file(SHA256 "${_archive}" _digest)
  set(_previous "")
  if(EXISTS "${_stamp}")
    file(READ "${_stamp}" _previous)
  endif()
  if(NOT _previous STREQUAL _digest OR NOT EXISTS "${_exe}")
    file(REMOVE_RECURSE "${_root}" "${_root}.tmp")
    file(ARCHIVE_EXTRACT INPUT "${_archive}" DESTINATION "${_root}.tmp")
    if(NOT EXISTS "${_root}.tmp/cpython-${release}/bin/python${_minor}${_abi}")
      message(FATAL_ERROR "${_archive} holds no cpython-${release}/bin/python${_minor}${_abi}")
    endif()
    file(RENAME "${_root}.tmp/cpython-${release}" "${_root}")
    file(REMOVE_RECURSE "${_root}.tmp")
    file(WRITE "${_stamp}" "${_digest}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_archive}")
  set(${out} "${_exe}" PARENT_SCOPE)
endfunction()
