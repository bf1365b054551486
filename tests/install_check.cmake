# Installs the build tree into a fresh prefix and checks that every program landed in its bin
# directory, executable: cmake -DBUILD_DIR=... -DPREFIX=... -DPROGRAMS="a;b" -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()
foreach(program IN LISTS PROGRAMS)
  set(path "${PREFIX}/bin/${program}")
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "${path} was not installed:\n${output}")
  endif()
  file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${path}" RESOLVED_DEPENDENCIES_VAR ignored
       UNRESOLVED_DEPENDENCIES_VAR missing)
  if(missing)
    message(FATAL_ERROR "${path} needs libraries that cannot be found: ${missing}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
