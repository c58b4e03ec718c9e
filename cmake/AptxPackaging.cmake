# Install rules and packages. `cmake --build ... --target packages` makes the Debian packages
# aptx-plugin and aptx-plugin-dev (a build with the prefix /usr: the `package` preset) or, in the
# Windows build, the zip; both reproducible. Components: runtime (the binaries), dev (the
# header), doc (the install tree's documents); debian and debian-dev hold what only the Debian
# packages carry. Included once every target exists.
include(GNUInstallDirs)

set(APTX_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/aptx-plugin)
set(APTX_PACKAGE_MAINTAINER "the aptx-plugin authors <maintainers@aptx-plugin.invalid>" CACHE STRING
    "The Debian package's maintainer: name and address")
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(staged ${PROJECT_BINARY_DIR}/packaging)
file(RELATIVE_PATH APTX_PLUGIN_SEARCH /p/${CMAKE_INSTALL_BINDIR} /p/${APTX_PLUGIN_DIR})

# Writes `text` with Windows line ends, for Notepad.
function(aptx_write_crlf path text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${path} "${text}")
endfunction()

# Third-party code linked into what we ship: NAME|LICENCE-FILE, a notice in packaging/notices/
# and the licence text that follows it (see packaging/notices/README).
set(APTX_NOTICES)
if(APTX_FREEAPTX STREQUAL "bundled")
  set(APTX_FREEAPTX_DEB_VERSION "unknown (not from a Debian source package)")
  file(GLOB dsc "${APTX_FREEAPTX_SOURCE}/../libfreeaptx_*.dsc")
  if(dsc)
    list(GET dsc 0 dsc)
    string(REGEX MATCH "libfreeaptx_([^/]+)\\.dsc$" _ "${dsc}")
    set(APTX_FREEAPTX_DEB_VERSION "${CMAKE_MATCH_1}")
  endif()
  list(APPEND APTX_NOTICES "libfreeaptx|${APTX_FREEAPTX_SOURCE}/COPYING")
endif()
# A notice whose licence text is a Debian package's copyright file, where that package is here.
function(aptx_notice_from_package name package why)
  find_file(APTX_COPYRIGHT_${name} copyright PATHS /usr/share/doc/${package} NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(APTX_COPYRIGHT_${name})
    set(APTX_NOTICES ${APTX_NOTICES} "${name}|${APTX_COPYRIGHT_${name}}" PARENT_SCOPE)
  else()
    message(WARNING "no copyright file of ${package}: the packages' notices will lack ${why}")
  endif()
endfunction()
if(TARGET aptx_decode)
  # Header-only, so compiled into aptx-decode: on every platform.
  aptx_notice_from_package(nlohmann-json nlohmann-json3-dev "nlohmann/json")
  # The cross-build links the tool and the stand-in host library with -static.
  if(WIN32)
    aptx_notice_from_package(mingw-w64-runtime mingw-w64-common "the MinGW-w64 runtime")
    # The archive reader, linked into the tool (cmake/AptxWindowsArchive.cmake).
    set(archive_prefix "${APTX_WINDOWS_ARCHIVE_PREFIX}")
    file(STRINGS "${archive_prefix}/libarchive-version" APTX_LIBARCHIVE_VERSION LIMIT_COUNT 1)
    list(APPEND APTX_NOTICES "libarchive|${archive_prefix}/libarchive-COPYING"
         "liblzma|${archive_prefix}/xz-COPYING" "bzip2|${archive_prefix}/bzip2-LICENSE")
    aptx_notice_from_package(zlib libz-mingw-w64-dev "zlib")
  endif()
endif()
set(notices "")
foreach(entry IN LISTS APTX_NOTICES)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 licence)
  configure_file(${packaging}/notices/${name}.txt.in ${staged}/notices/${name}.txt @ONLY)
  file(READ ${staged}/notices/${name}.txt notice)
  file(READ ${licence} licence_text)
  string(REPEAT "-" 96 rule)
  string(APPEND notices "\n${notice}\n${rule}\n\n${licence_text}")
endforeach()
if(notices)
  set(title "Third-party code in this build of aptx-plugin ${PROJECT_VERSION}")
  string(LENGTH "${title}" width)
  string(REPEAT "=" ${width} underline)
  set(notices "${title}\n${underline}\n${notices}")
  file(WRITE ${staged}/THIRD-PARTY-NOTICES.txt "${notices}")
endif()

# The man page, the changelog and the date that the packages' file times are clamped to come
# from the last commit; the build checks it each time.
set(dated ${PROJECT_BINARY_DIR}/doc/aptx-decode.1 ${PROJECT_BINARY_DIR}/doc/aptx-decode.1.gz
    ${staged}/changelog ${staged}/changelog.gz ${staged}/source-date-epoch)
add_custom_target(aptx_dated_files ALL
                  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT=${staged}
                          -DMAN_OUT=${PROJECT_BINARY_DIR}/doc -DVERSION=${PROJECT_VERSION}
                          "-DMAINTAINER=${APTX_PACKAGE_MAINTAINER}" -DPLUGIN_SEARCH=${APTX_PLUGIN_SEARCH}
                          -P ${packaging}/dated-files.cmake
                  BYPRODUCTS ${dated} VERBATIM)

if(WIN32)
  # The zip's layout: what a host needs at the top, the command-line tool in tools/.
  install(TARGETS aptx_plugin RUNTIME DESTINATION . COMPONENT runtime LIBRARY DESTINATION . COMPONENT runtime)
  if(TARGET aptx_decode)
    install(TARGETS aptx_decode vandrel RUNTIME DESTINATION tools COMPONENT runtime)
  endif()
  # For a host's developer: the header and the example host's sources.
  install(FILES ${PROJECT_SOURCE_DIR}/include/aptx_plugin.h DESTINATION include COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c ${PROJECT_SOURCE_DIR}/examples/vandrel.c
                ${PROJECT_SOURCE_DIR}/examples/example_vandrel.h ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
          DESTINATION examples COMPONENT dev)
  configure_file(${packaging}/README-windows.txt.in ${staged}/README.lf @ONLY)
  file(READ ${staged}/README.lf readme)
  aptx_write_crlf(${staged}/README.txt "${readme}")
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE mit)
  aptx_write_crlf(${staged}/LICENSE "${mit}")
  aptx_write_crlf(${staged}/THIRD-PARTY-NOTICES.txt "${notices}")
  install(FILES ${staged}/LICENSE ${staged}/README.txt ${staged}/THIRD-PARTY-NOTICES.txt
          DESTINATION . COMPONENT doc)
  set(zip ${PROJECT_BINARY_DIR}/packages/aptx-plugin-${PROJECT_VERSION}-win64.zip)
  add_custom_target(packages COMMAND bash ${packaging}/make-zip.sh ${PROJECT_BINARY_DIR} ${zip} ${CMAKE_STRIP}
                                     ${CMAKE_OBJCOPY}
                    VERBATIM USES_TERMINAL)
  add_dependencies(packages aptx_plugin aptx_dated_files)
  if(TARGET aptx_decode)
    add_dependencies(packages aptx_decode vandrel)
  endif()
  return()
endif()

# The plug-in alone in its folder; the stand-in host library where only aptx-decode looks (its
# run path), so that no host can be bound to it.
install(TARGETS aptx_plugin LIBRARY DESTINATION ${APTX_PLUGIN_DIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/aptx_plugin.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev)
include(AptxHostPackage)
# The user's README, not the developer's: what the tools do and where the plug-in is.
set(APTX_PLUGIN_FULL_DIR ${CMAKE_INSTALL_PREFIX}/${APTX_PLUGIN_DIR})
set(APTX_BIN_FULL_DIR ${CMAKE_INSTALL_FULL_BINDIR})
set(APTX_STANDIN_FULL_DIR ${CMAKE_INSTALL_PREFIX}/${APTX_STANDIN_DIR})
set(APTX_INCLUDE_FULL_DIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${packaging}/README.in ${staged}/README @ONLY)
install(FILES ${staged}/README ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${APTX_DOC_DIR} COMPONENT doc)
if(notices)
  install(FILES ${staged}/THIRD-PARTY-NOTICES.txt DESTINATION ${APTX_DOC_DIR} COMPONENT doc)
endif()
if(TARGET aptx_decode)
  install(TARGETS aptx_decode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  install(TARGETS vandrel LIBRARY DESTINATION ${APTX_STANDIN_DIR} COMPONENT tool)
  install(FILES ${PROJECT_BINARY_DIR}/doc/aptx-decode.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT doc)
  install(FILES ${PROJECT_BINARY_DIR}/doc/aptx-decode.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT debian-tool EXCLUDE_FROM_ALL)
  # Where bash-completion looks for a command's completion, loaded when first asked.
  install(FILES ${PROJECT_SOURCE_DIR}/host/cli/completion/aptx-decode.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME aptx-decode
          COMPONENT tool)
  # Wireshark's global Lua plug-in folder (tshark -G folders), which it loads from at start.
  install(FILES ${PROJECT_SOURCE_DIR}/wireshark/aptx-decode.lua
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins COMPONENT tool)
endif()

# What the Debian packages carry besides: the copyright file (with every licence; Debian wants
# no other licence file), the changelog, the README and the man page compressed.
configure_file(${packaging}/copyright.in ${staged}/copyright @ONLY)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE mit)
file(APPEND ${staged}/copyright "${mit}")
if(notices)
  file(APPEND ${staged}/copyright "\n${notices}")
endif()
add_custom_command(OUTPUT ${staged}/README.gz COMMAND gzip -9nc ${staged}/README > ${staged}/README.gz
                   DEPENDS ${staged}/README)
add_custom_target(aptx_debian_readme ALL DEPENDS ${staged}/README.gz)
install(FILES ${staged}/copyright ${staged}/changelog.gz DESTINATION ${APTX_DOC_DIR}
        COMPONENT debian EXCLUDE_FROM_ALL)
# The README names the multiarch folder, which differs from one architecture to another: it goes
# with aptx-decode, so that aptx-plugin's files are the same on every architecture (Multi-Arch:
# same).
install(FILES ${staged}/README.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/aptx-decode
        COMPONENT debian-tool EXCLUDE_FROM_ALL)
install(FILES ${staged}/copyright ${staged}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/aptx-decode COMPONENT debian-tool EXCLUDE_FROM_ALL)
install(FILES ${staged}/copyright ${staged}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/aptx-plugin-dev COMPONENT debian-dev EXCLUDE_FROM_ALL)

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  # A build run path names the build folder; rewritten on install, it has still gone into the
  # binaries' build IDs, and two folders would give two packages. The package preset links
  # with the installed run path instead (so its binaries run only once installed).
  if(NOT CMAKE_BUILD_WITH_INSTALL_RPATH)
    message(WARNING "CMAKE_BUILD_WITH_INSTALL_RPATH is off: the packages will differ from one build folder to another")
  endif()
  add_custom_target(packages COMMAND bash ${packaging}/make-deb.sh ${PROJECT_BINARY_DIR}
                                     ${PROJECT_BINARY_DIR}/packages ${PROJECT_VERSION}
                                     "${APTX_PACKAGE_MAINTAINER}"
                    VERBATIM USES_TERMINAL)
else()
  # The packages' paths are made at configure time, so another prefix cannot give them.
  add_custom_target(packages COMMAND ${CMAKE_COMMAND} -E echo
                                     "The Debian packages need the prefix /usr: cmake --preset package"
                             COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
endif()
add_dependencies(packages aptx_plugin vandrel aptx_dated_files aptx_debian_readme)
if(TARGET aptx_decode)
  add_dependencies(packages aptx_decode)
endif()
