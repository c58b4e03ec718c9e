# The package build compiles and links with the flags Debian builds its packages with, as
# dpkg-buildflags gives them with every hardening feature on: _FORTIFY_SOURCE, the stack
# protector, full RELRO and immediate binding; and stack clash and control-flow protection. The
# build type's own optimisation still comes last and wins. The Windows build keeps its own link rules, so this is Linux only.
option(APTX_DPKG_BUILDFLAGS "Compile and link with dpkg-buildflags' flags (the package build)" OFF)
if(NOT APTX_DPKG_BUILDFLAGS OR WIN32)
  return()
endif()

find_program(APTX_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags REQUIRED)
# A maintainer's own DEB_BUILD_MAINT_OPTIONS come after ours, so they can take a feature back.
set(ENV{DEB_BUILD_MAINT_OPTIONS} "hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}")
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  # Asked from the source folder: its -ffile-prefix-map then maps that folder to ".", so that
  # where the tree was built leaves no trace in the binaries (nor in their build IDs).
  execute_process(COMMAND ${APTX_DPKG_BUILDFLAGS_PROGRAM} --get ${kind}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(dpkg_${kind} "${flags}")
endforeach()
# Debian 12's dpkg-buildflags has neither stack clash protection nor control-flow protection
# (CET); later releases add both. Taken here where the compiler takes them.
include(CheckCCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "APTX_CC_HAS${flag}" known)
  check_c_compiler_flag(${flag} ${known})
  if(${known})
    foreach(kind CFLAGS CXXFLAGS)
      if(NOT " ${dpkg_${kind}} " MATCHES " ${flag}[ =]")
        string(APPEND dpkg_${kind} " ${flag}")
      endif()
    endforeach()
  endif()
endforeach()
string(APPEND CMAKE_C_FLAGS " ${dpkg_CPPFLAGS} ${dpkg_CFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${dpkg_CPPFLAGS} ${dpkg_CXXFLAGS}")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${dpkg_LDFLAGS}")
endforeach()
message(STATUS "dpkg-buildflags: ${dpkg_CPPFLAGS} ${dpkg_CXXFLAGS} ${dpkg_LDFLAGS}")
