# Builds only the module of the source tree SOURCE_DIR for the interpreter
# PYTHON into BINARY_DIR (cmake -P, from the module matrix's build tests).
foreach(_var SOURCE_DIR BINARY_DIR PYTHON GENERATOR BUILD_TYPE)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "build_module.cmake needs -D${_var}=...")
  endif()
endforeach()
set(_args -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -G "${GENERATOR}"
    "-DVARNOLT_PYTHON=${PYTHON}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
    -DVARNOLT_BUILD_TESTS=OFF -DVARNOLT_PYTHON_MATRIX=OFF)
if(CXX_COMPILER)
  list(APPEND _args "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
endif()
if(WARNING_AS_ERROR)
  list(APPEND _args "-DCMAKE_COMPILE_WARNING_AS_ERROR=${WARNING_AS_ERROR}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" ${_args} RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "configuring the module for ${PYTHON} in ${BINARY_DIR} failed (${_result})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" --target varnolt_module RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "building the module for ${PYTHON} in ${BINARY_DIR} failed (${_result})")
endif()
