# Writes what carries the release's date, dated by the last commit (or SOURCE_DATE_EPOCH) and
# never by the build clock, so that two builds of one commit give the same bytes: the man page,
# the Debian changelog (each also compressed as Debian installs them) and the date itself, which
# the packages' file times are clamped to. Run at every build, since a commit changes no input
# that the build sees; a file is rewritten only when its content changes.
# Usage: cmake -DSOURCE_DIR=... -DOUT=... -DMAN_OUT=... -DVERSION=... -DMAINTAINER=...
#              -DPLUGIN_SEARCH=... -P dated-files.cmake
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  # Only a repository whose top is this source tree dates it, not one it was unpacked inside.
  execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --show-toplevel OUTPUT_VARIABLE top
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH ${SOURCE_DIR} source_real)
  if(rc EQUAL 0)
    file(REAL_PATH ${top} top)
  endif()
  if(rc EQUAL 0 AND top STREQUAL source_real)
    execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct OUTPUT_VARIABLE epoch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    # A source tree without its history: its newest file is as close as it gets.
    file(GLOB_RECURSE sources ${SOURCE_DIR}/CMakeLists.txt ${SOURCE_DIR}/*/CMakeLists.txt)
    set(epoch 0)
    foreach(f IN LISTS sources)
      file(TIMESTAMP ${f} t "%s" UTC)
      if(t GREATER epoch)
        set(epoch ${t})
      endif()
    endforeach()
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is '${epoch}', want seconds since 1970")
endif()

# string(TIMESTAMP) reads SOURCE_DATE_EPOCH itself.
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP APTX_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(PROJECT_VERSION ${VERSION})
set(APTX_PLUGIN_SEARCH ${PLUGIN_SEARCH})

function(write_if_changed path content)
  file(WRITE ${path}.new "${content}")
  file(COPY_FILE ${path}.new ${path} ONLY_IF_DIFFERENT)
  file(REMOVE ${path}.new)
endfunction()

# gzip -n: no name and no time in the header.
function(gzip_if_changed path)
  execute_process(COMMAND gzip -9nc ${path} OUTPUT_FILE ${path}.gz.new COMMAND_ERROR_IS_FATAL ANY)
  file(COPY_FILE ${path}.gz.new ${path}.gz ONLY_IF_DIFFERENT)
  file(REMOVE ${path}.gz.new)
endfunction()

write_if_changed(${OUT}/source-date-epoch "${epoch}\n")
configure_file(${SOURCE_DIR}/doc/aptx-decode.1.in ${MAN_OUT}/aptx-decode.1 @ONLY)
gzip_if_changed(${MAN_OUT}/aptx-decode.1)
# A native package: its changelog is changelog.gz.
string(CONCAT changelog "aptx-plugin (${VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${VERSION}.\n\n -- ${MAINTAINER}  ${changelog_date}\n")
write_if_changed(${OUT}/changelog "${changelog}")
gzip_if_changed(${OUT}/changelog)
