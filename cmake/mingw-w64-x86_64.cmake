# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads):
#
#   cmake --preset windows      (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
#
# Test programs run under wine (wine64) when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_varnolt_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_varnolt_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_varnolt_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_varnolt_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_varnolt_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VARNOLT_WINE NAMES wine DOC "Runs the Windows test programs on this machine")
if(VARNOLT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VARNOLT_WINE}")
endif()
