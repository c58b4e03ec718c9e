# The plug-in's export list, as the ELF and the DLL checks both want it: exactly its four
# functions. `names` is the list of exported names as the binary's tool printed them.
function(aptx_check_exports names)
  set(exports ${names})
  list(SORT exports)
  if(NOT exports STREQUAL "codec_decode;codec_deinit;init;new_codec_stream")
    message(FATAL_ERROR "exports are [${exports}], want exactly the four plug-in functions")
  endif()
  set(exports "${exports}" PARENT_SCOPE)
endfunction()
