# A plain "cmake -S . -B build && cmake --build build" on a machine without
# GoogleTest (hidden here from find_package) configures and builds the
# library and the examples, and leaves the tests out instead of failing.
set(dir ${BINARY_DIR}/plain-build-test)
file(REMOVE_RECURSE ${dir})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir}
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE
  RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring without GoogleTest failed:\n${out}${err}")
endif()
file(STRINGS ${dir}/CMakeCache.txt tests_option
  REGEX "^PLAINCGI_BUILD_TESTS:BOOL=")
if(NOT tests_option STREQUAL "PLAINCGI_BUILD_TESTS:BOOL=OFF")
  message(FATAL_ERROR "without GoogleTest the tests are on: ${tests_option}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${dir} --parallel 2
  RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building without GoogleTest failed:\n${out}${err}")
endif()
foreach(artefact hello form)
  if(NOT EXISTS ${dir}/examples/${artefact})
    message(FATAL_ERROR "the example ${artefact} was not built")
  endif()
endforeach()
file(REMOVE_RECURSE ${dir})
