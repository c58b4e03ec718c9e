# The README's order of steps, on a stand-in project with this one's presets and test switch:
# the demo's configure (as cmake/demo.sh runs it), then the README's by-hand commands. The tests
# must then run; and ctest, given none, must fail rather than pass.
# cmake -DSOURCE=<repository> -DWORK=<scratch folder> -P readme_steps.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${SOURCE}/CMakePresets.json" DESTINATION "${WORK}")
file(WRITE "${WORK}/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.25)
project(stand_in NONE)
option(APTX_BUILD_TESTS "" ON)
enable_testing()
if(APTX_BUILD_TESTS)
  add_test(NAME StandIn COMMAND ${CMAKE_COMMAND} -E true)
endif()
]=])

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE code
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${what}_code "${code}" PARENT_SCOPE)
  set(${what}_out "${out}" PARENT_SCOPE)
endfunction()

# The demo's configure line, with its source folder the stand-in's.
file(STRINGS "${SOURCE}/cmake/demo.sh" demo REGEX "^cmake -S ")
string(REGEX REPLACE " *>/dev/null$" "" demo "${demo}")
string(REPLACE "\"$src\"" "${WORK}" demo "${demo}")
separate_arguments(demo UNIX_COMMAND "${demo}")
run(demo ${demo})
if(NOT demo_code EQUAL 0)
  message(FATAL_ERROR "the demo's configure failed: ${demo_out}")
endif()
run(none ctest --preset default)
if(none_code EQUAL 0)
  message(FATAL_ERROR "ctest passed with no tests: ${none_out}")
endif()

# The README's by-hand commands, from the configure on (the packages are there).
file(STRINGS "${SOURCE}/README.md" by_hand REGEX "^    cmake/deps.sh build test && ")
list(LENGTH by_hand found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "the README has no single by-hand line (${found})")
endif()
string(REGEX REPLACE "^    cmake/deps.sh build test && " "" by_hand "${by_hand}")
string(REPLACE " && " ";" steps "${by_hand}")
foreach(step IN LISTS steps)
  separate_arguments(command UNIX_COMMAND "${step}")
  run(step ${command})
  if(NOT step_code EQUAL 0)
    message(FATAL_ERROR "'${step}' failed after the demo's configure: ${step_out}")
  endif()
  if(step MATCHES "^ctest" AND NOT step_out MATCHES "1 tests passed|tests passed, 0 tests failed out of 1")
    message(FATAL_ERROR "'${step}' ran no tests: ${step_out}")
  endif()
endforeach()
message(STATUS "the README's steps after the demo run the tests")
