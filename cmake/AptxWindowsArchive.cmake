# The archive reader of the Windows build: libarchive, liblzma and bzip2 from Debian's source packages,
# built once per build folder by cmake/build-windows-archive.sh, and Debian's zlib for MinGW,
# all linked statically into aptx-decode.exe. Gives the target aptx_windows_archive and the
# licences for the zip's notices.
set(APTX_WINDOWS_ARCHIVE_PREFIX "" CACHE PATH
    "Installed libarchive and liblzma built for MinGW (built when empty)")
if(NOT APTX_WINDOWS_ARCHIVE_PREFIX)
  message(STATUS "aptx-decode: building libarchive and liblzma for Windows from Debian's sources")
  execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/build-windows-archive.sh
            ${CMAKE_BINARY_DIR}/_deps/windows-archive ${CMAKE_TOOLCHAIN_FILE}
    OUTPUT_VARIABLE built OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${built}/lib/libarchive.a")
    message(FATAL_ERROR "Could not build libarchive for Windows (needs dpkg-dev, apt and "
                        "libz-mingw-w64-dev: cmake/deps.sh windows)")
  endif()
  set(APTX_WINDOWS_ARCHIVE_PREFIX "${built}" CACHE PATH "Installed libarchive and liblzma" FORCE)
endif()
find_library(APTX_MINGW_ZLIB NAMES libz.a REQUIRED)
add_library(aptx_windows_archive INTERFACE)
target_include_directories(aptx_windows_archive SYSTEM INTERFACE ${APTX_WINDOWS_ARCHIVE_PREFIX}/include)
# archive.h would otherwise declare its functions as imported from a DLL.
target_compile_definitions(aptx_windows_archive INTERFACE LIBARCHIVE_STATIC)
target_link_libraries(aptx_windows_archive INTERFACE ${APTX_WINDOWS_ARCHIVE_PREFIX}/lib/libarchive.a
                                                     ${APTX_WINDOWS_ARCHIVE_PREFIX}/lib/liblzma.a
                                                     ${APTX_WINDOWS_ARCHIVE_PREFIX}/lib/libbz2.a
                                                     ${APTX_MINGW_ZLIB})
