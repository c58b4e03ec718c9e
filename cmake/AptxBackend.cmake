# Two targets:
#   aptx::codec     what the plug-in decodes with: the system's libfreeaptx (or libopenaptx, the
#                   same API under another header), or libfreeaptx compiled in from Debian's
#                   source package with our patches (patches/), twice on x86-64 (a baseline build and an AVX2 one, each under
#                   names of its own, chosen per stream when it opens)
#   aptx::freeaptx  the library's plain API for the tools, tests and benchmarks (its encoder,
#                   the reference decode): the system's where there is one
# APTX_FREEAPTX picks system (Linux's default, as a distribution wants) or bundled (the only
# choice on Windows, so that a host can load the DLL from its own folder with nothing beside it).
# A cross build can hand in its own library through APTX_CODEC_TARGET instead.
if(DEFINED APTX_CODEC_TARGET)
  add_library(aptx::codec ALIAS ${APTX_CODEC_TARGET})
  add_library(aptx::freeaptx ALIAS ${APTX_CODEC_TARGET})
  set(APTX_CODEC_VERSION "${APTX_CODEC_TARGET}")
  return()
endif()

if(WIN32)
  set(APTX_FREEAPTX bundled CACHE STRING "Where libfreeaptx comes from (only bundled on Windows)" FORCE)
else()
  set(APTX_FREEAPTX system CACHE STRING "Where libfreeaptx comes from: system or bundled")
endif()
set_property(CACHE APTX_FREEAPTX PROPERTY STRINGS system bundled)
if(NOT APTX_FREEAPTX MATCHES "^(system|bundled)$")
  message(FATAL_ERROR "APTX_FREEAPTX must be system or bundled, not '${APTX_FREEAPTX}'")
endif()

# The system's library, as aptx_system_codec.
function(aptx_find_system_codec required)
  find_package(PkgConfig REQUIRED)
  if(APTX_BACKEND STREQUAL "auto" OR APTX_BACKEND STREQUAL "freeaptx")
    pkg_check_modules(FREEAPTX IMPORTED_TARGET libfreeaptx)
  endif()
  add_library(aptx_system_codec INTERFACE)
  if(FREEAPTX_FOUND)
    target_link_libraries(aptx_system_codec INTERFACE PkgConfig::FREEAPTX)
    set(APTX_SYSTEM_CODEC_VERSION "libfreeaptx ${FREEAPTX_VERSION}" PARENT_SCOPE)
    return()
  endif()
  if(NOT APTX_BACKEND STREQUAL "freeaptx")
    pkg_check_modules(OPENAPTX IMPORTED_TARGET libopenaptx)
  endif()
  if(OPENAPTX_FOUND)
    target_link_libraries(aptx_system_codec INTERFACE PkgConfig::OPENAPTX)
    target_compile_definitions(aptx_system_codec INTERFACE APTX_USE_OPENAPTX)
    set(APTX_SYSTEM_CODEC_VERSION "libopenaptx ${OPENAPTX_VERSION}" PARENT_SCOPE)
  elseif(required)
    message(FATAL_ERROR "Neither libfreeaptx nor libopenaptx found: apt-get install libfreeaptx-dev")
  endif()
endfunction()

if(APTX_FREEAPTX STREQUAL "system")
  aptx_find_system_codec(ON)
  add_library(aptx::codec ALIAS aptx_system_codec)
  add_library(aptx::freeaptx ALIAS aptx_system_codec)
  set(APTX_CODEC_VERSION "${APTX_SYSTEM_CODEC_VERSION}")
  message(STATUS "aptX decoder library: ${APTX_CODEC_VERSION}, the system's")
  return()
endif()

set(APTX_FREEAPTX_SOURCE "" CACHE PATH "Unpacked libfreeaptx source (fetched when empty)")
if(NOT APTX_FREEAPTX_SOURCE)
  execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/fetch-libfreeaptx.sh ${CMAKE_BINARY_DIR}/_deps/libfreeaptx
    OUTPUT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${fetched}/freeaptx.c")
    message(FATAL_ERROR "Could not fetch Debian's libfreeaptx source (needs dpkg-dev and apt)")
  endif()
  set(APTX_FREEAPTX_SOURCE "${fetched}" CACHE PATH "Unpacked libfreeaptx source" FORCE)
endif()
string(REGEX MATCH "libfreeaptx-([0-9][^/]*)" _ "${APTX_FREEAPTX_SOURCE}")
set(APTX_FREEAPTX_VERSION "${CMAKE_MATCH_1}")

# Our patches to the library's speed (patches/, each with its reason in its header; the output is
# bit-identical), applied in order to a copy in the build tree: the source itself stays as it is,
# and the plain build of the tools' reference decoder compiles that.
option(APTX_FREEAPTX_PATCHES "Apply patches/ to the bundled libfreeaptx" ON)
set(APTX_FREEAPTX_PATCHED "${CMAKE_BINARY_DIR}/_deps/libfreeaptx-patched")
set(aptx_patches "")
if(APTX_FREEAPTX_PATCHES)
  file(GLOB aptx_patches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/patches/*.patch")
  list(SORT aptx_patches)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${aptx_patches})
set(aptx_patch_key "${APTX_FREEAPTX_SOURCE}")
foreach(patch ${aptx_patches})
  file(SHA256 "${patch}" sum)
  string(APPEND aptx_patch_key " ${sum}")
endforeach()
set(stamp "${APTX_FREEAPTX_PATCHED}/applied")
set(applied "")
if(EXISTS "${stamp}")
  file(READ "${stamp}" applied)
endif()
if(NOT applied STREQUAL aptx_patch_key)
  find_program(APTX_PATCH patch REQUIRED)
  file(REMOVE_RECURSE "${APTX_FREEAPTX_PATCHED}")
  file(COPY "${APTX_FREEAPTX_SOURCE}/freeaptx.c" "${APTX_FREEAPTX_SOURCE}/freeaptx.h"
       DESTINATION "${APTX_FREEAPTX_PATCHED}")
  foreach(patch ${aptx_patches})
    execute_process(COMMAND ${APTX_PATCH} -p1 --batch --forward --quiet -i "${patch}"
                    WORKING_DIRECTORY "${APTX_FREEAPTX_PATCHED}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${patch} does not apply to ${APTX_FREEAPTX_SOURCE}")
    endif()
  endforeach()
  file(WRITE "${stamp}" "${aptx_patch_key}")
endif()
list(LENGTH aptx_patches aptx_patch_count)

# The library's external names, each build's under a prefix of its own: the source stays as it is.
set(aptx_freeaptx_names aptx_major aptx_minor aptx_patch aptx_init aptx_reset aptx_finish
    aptx_encode aptx_encode_finish aptx_decode aptx_decode_sync aptx_decode_sync_finish)
option(APTX_FREEAPTX_PGO "Compile the bundled libfreeaptx with a profile of a training run (GCC; Windows under Wine)" ON)
set(aptx_pgo_runner "")
if(APTX_FREEAPTX_PGO AND CMAKE_C_COMPILER_ID STREQUAL "GNU")
  if(NOT CMAKE_CROSSCOMPILING)
    set(aptx_pgo_runner -)
  elseif(WIN32 AND CMAKE_HOST_UNIX)
    find_program(APTX_WINE wine)
    if(APTX_WINE)
      set(aptx_pgo_runner wine)
    endif()
  endif()
  if(NOT aptx_pgo_runner)
    message(STATUS "libfreeaptx: no training run in this build, so no profile")
  endif()
endif()
function(aptx_freeaptx_build name prefix source)
  if(aptx_pgo_runner AND prefix)
    aptx_freeaptx_trained(${name} ${prefix} ${source} ${ARGN})
    return()
  endif()
  add_library(${name} STATIC ${source}/freeaptx.c)
  target_include_directories(${name} SYSTEM PUBLIC ${source})
  set_target_properties(${name} PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON
                                           C_VISIBILITY_PRESET hidden)
  if(prefix)
    foreach(symbol ${aptx_freeaptx_names})
      string(REPLACE "aptx_" "${prefix}_" renamed ${symbol})
      target_compile_definitions(${name} PRIVATE ${symbol}=${renamed})
    endforeach()
  endif()
  target_compile_options(${name} PRIVATE -O3 ${ARGN})
  if(WIN32)
    # The plug-in links with -nostdlib: name the C library after the code that needs it, and
    # libgcc for the stack probe of a frame larger than a page (the lane decoder's conversion).
    target_link_libraries(${name} INTERFACE msvcrt gcc)
  endif()
endfunction()

# A build trained on a generated signal and compiled with its profile (cmake/freeaptx-pgo.sh),
# outside CMake's own compile step so that both passes write the same object, where the compiler
# looks for the profile. The flags are the ones aptx_freeaptx_build gives its target.
function(aptx_freeaptx_trained name prefix source)
  set(dir "${CMAKE_BINARY_DIR}/_deps/pgo-${name}")
  set(object "${dir}/freeaptx.o")
  set(flags -std=gnu99 -O3 -DNDEBUG -fvisibility=hidden ${ARGN} -isystem ${source})
  if(NOT WIN32)
    list(APPEND flags -fPIC)
  endif()
  foreach(symbol ${aptx_freeaptx_names})
    string(REPLACE "aptx_" "${prefix}_" renamed ${symbol})
    list(APPEND flags -D${symbol}=${renamed})
  endforeach()
  add_custom_command(
    OUTPUT "${object}"
    COMMAND ${CMAKE_COMMAND} -E env "APTX_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
            bash "${PROJECT_SOURCE_DIR}/cmake/freeaptx-pgo.sh" "${object}"
            "${PROJECT_SOURCE_DIR}/cmake/freeaptx-train.c" ${prefix} ${aptx_pgo_runner}
            ${CMAKE_C_COMPILER} ${flags}
            "${source}/freeaptx.c"
    DEPENDS "${source}/freeaptx.c" "${source}/freeaptx.h" "${PROJECT_SOURCE_DIR}/cmake/freeaptx-pgo.sh"
            "${PROJECT_SOURCE_DIR}/cmake/freeaptx-train.c"
    COMMENT "libfreeaptx (${prefix}): a training run, then compiled with its profile" VERBATIM)
  # One target drives the rule, and the library waits for it: with the Makefile generator each
  # target that names the object as a file would otherwise carry its rule, and two parallel runs
  # of it write the same object.
  add_custom_target(${name}_trained DEPENDS "${object}")
  # One training at a time: the Windows builds share one Wine prefix, which the first one makes.
  get_property(previous GLOBAL PROPERTY aptx_trained_targets)
  set_property(GLOBAL APPEND PROPERTY aptx_trained_targets ${name}_trained)
  if(previous)
    add_dependencies(${name}_trained ${previous})
  endif()
  set_source_files_properties("${object}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  add_library(${name} STATIC "${object}")
  add_dependencies(${name} ${name}_trained)
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE C)
  target_include_directories(${name} SYSTEM PUBLIC ${source})
  if(WIN32)
    target_link_libraries(${name} INTERFACE msvcrt gcc)
  endif()
endfunction()

add_library(aptx_bundled_codec INTERFACE)
aptx_freeaptx_build(aptx_freeaptx_baseline aptx_baseline ${APTX_FREEAPTX_PATCHED})
target_link_libraries(aptx_bundled_codec INTERFACE aptx_freeaptx_baseline)
target_compile_definitions(aptx_bundled_codec INTERFACE APTX_BUNDLED_FREEAPTX)
set(variants baseline)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  # The codec is integer arithmetic: vector code gives the same bits. The lane decoder
  # (patches/0006) needs FMA as well, for its filter bank in doubles; the processor check asks for both.
  set(avx2 -mavx2 -mfma)
  # Windows keeps its stack 16-byte aligned, which GCC's aligned 32-byte spills do not respect.
  if(WIN32)
    list(APPEND avx2 -Wa,-muse-unaligned-vector-move)
  endif()
  aptx_freeaptx_build(aptx_freeaptx_avx2 aptx_avx2 ${APTX_FREEAPTX_PATCHED} ${avx2})
  target_link_libraries(aptx_bundled_codec INTERFACE aptx_freeaptx_avx2)
  target_compile_definitions(aptx_bundled_codec INTERFACE APTX_BUNDLED_AVX2)
  list(APPEND variants AVX2)
endif()
add_library(aptx::codec ALIAS aptx_bundled_codec)
string(REPLACE ";" " and " variants "${variants}")
set(APTX_CODEC_VERSION "libfreeaptx ${APTX_FREEAPTX_VERSION} (linked in: ${variants}, with ${aptx_patch_count} patches)")
message(STATUS "aptX decoder library: libfreeaptx ${APTX_FREEAPTX_VERSION} from ${APTX_FREEAPTX_SOURCE}, ${aptx_patch_count} patches, linked in (${variants})")

# The tools' plain API: the system's library where there is one, else a plain build.
if(NOT WIN32)
  aptx_find_system_codec(OFF)
endif()
if(TARGET aptx_system_codec AND APTX_SYSTEM_CODEC_VERSION)
  add_library(aptx::freeaptx ALIAS aptx_system_codec)
else()
  aptx_freeaptx_build(aptx_freeaptx_plain "" ${APTX_FREEAPTX_SOURCE})
  set_target_properties(aptx_freeaptx_plain PROPERTIES C_VISIBILITY_PRESET default)
  add_library(aptx::freeaptx ALIAS aptx_freeaptx_plain)
endif()
