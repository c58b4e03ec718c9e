# Warnings for the project's own targets only.
function(aptx_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${APTX_WARNINGS_AS_ERRORS}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                           $<$<BOOL:${APTX_WARNINGS_AS_ERRORS}>:-Werror>)
  endif()
endfunction()
