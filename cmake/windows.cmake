# Windows: the Windows host, the varnolt command and their tests. Included by
# the top-level CMakeLists.txt in place of the POSIX host.

# The Win32 API with its UTF-16 ("W") functions, from Windows 7 on.
set(_varnolt_win32_definitions UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

target_compile_definitions(varnolt_common PRIVATE ${_varnolt_win32_definitions})
target_link_libraries(varnolt_common PUBLIC bcrypt)

add_library(varnolt_windows STATIC
  host/windows/error.cpp
  host/windows/file.cpp
  host/windows/interrupt.cpp
  host/windows/nt_path.cpp
  host/windows/text.cpp
  host/windows/windows_host.cpp
  host/windows/writer.cpp)
target_compile_definitions(varnolt_windows PUBLIC ${_varnolt_win32_definitions})
target_link_libraries(varnolt_windows PUBLIC varnolt_common)

add_executable(varnolt cli/windows_main.cpp cli/nothing_selected.cpp cli/options.cpp cli/report.cpp cli/meter.cpp)
target_compile_definitions(varnolt PRIVATE VARNOLT_VERSION="${PROJECT_VERSION}")
target_link_libraries(varnolt PRIVATE varnolt_windows)
if(MINGW)
  # wmain as the entry; no DLLs of the compiler's run-time needed.
  target_link_options(varnolt PRIVATE -municode -static)
endif()

# The minimal copier that bench/windows-run sets the command beside; not
# installed.
add_executable(min_copy bench/min_copy.cpp)
target_compile_definitions(min_copy PRIVATE ${_varnolt_win32_definitions})
set_target_properties(min_copy PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
if(MINGW)
  target_link_options(min_copy PRIVATE -municode -static)
endif()

include(GNUInstallDirs)
install(TARGETS varnolt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The zip of the command, and the wheel of the module when it is built.
include(${PROJECT_SOURCE_DIR}/cmake/windows_dist.cmake)

if(VARNOLT_BUILD_MODULE)
  add_subdirectory(host/cpython)
endif()

if(VARNOLT_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
