# Warnings for the project's own targets only. GCC and Clang (MinGW-w64 included) are the only
# compilers the project builds with.
function(aptx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                         $<$<BOOL:${APTX_WARNINGS_AS_ERRORS}>:-Werror>)
endfunction()
