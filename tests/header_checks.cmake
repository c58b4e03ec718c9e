# The header's layout checks fail the build of a host whose records differ from the plug-in's, in
# every standard: packed records, and a member of another type (of another size everywhere, of
# the same size where the language can tell types apart).
# Usage: cmake -DCC=... -DCXX=... -DHEADER=... -DSOURCE=header_c_test.c -DWORK=dir -P header_checks.cmake
set(c_standards c89 c99 c11)
set(cxx_standards c++98 c++03 c++11 c++14 c++17 c++20)
# Mutation name | text replaced in the header | its replacement | caught by sizes or by exact types
set(mutations
    "packed|#include <stdint.h>|#include <stdint.h>\n#pragma pack(push, 1)|size"
    "channels-int32|uint8_t channels|int32_t channels|size"
    "channels-int8|uint8_t channels|int8_t channels|exact"
    "name-pointer|const char *name|const void *name|exact")
file(READ ${HEADER} header)

function(compile std language dir expect_ok what)
  set(compiler ${CC})
  if(language STREQUAL "c++")
    set(compiler ${CXX})
  endif()
  execute_process(COMMAND ${compiler} -x ${language} -std=${std} -pedantic-errors -Wall -Wextra -Werror
                          -fsyntax-only -I${dir} ${SOURCE}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} as ${std} does not compile:\n${out}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "${what} as ${std} compiles: the layout checks miss it")
  endif()
endfunction()

foreach(entry IN LISTS mutations)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 from)
  list(GET entry 2 to)
  list(GET entry 3 caught_by)
  string(FIND "${header}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "mutation ${name}: no \"${from}\" in the header")
  endif()
  string(REPLACE "${from}" "${to}" mutated "${header}")
  set(dir ${WORK}/${name})
  file(WRITE ${dir}/aptx_plugin.h "${mutated}")
  foreach(std IN LISTS c_standards cxx_standards)
    set(language c)
    if(std MATCHES "^c\\+\\+")
      set(language c++)
    endif()
    # Before C11, C has no way to compare types: a same-sized change passes there, by design.
    set(expect_ok OFF)
    if(caught_by STREQUAL "exact" AND std MATCHES "^c(89|99)$")
      set(expect_ok ON)
    endif()
    compile(${std} ${language} ${dir} ${expect_ok} "the header with ${name}")
  endforeach()
endforeach()
message(STATUS "every mutation of the records fails to compile where it should")
