# Install rules and packages: a Debian package on Linux, a zip for Windows (cpack in the build
# folder makes either). Included once every target exists.
include(GNUInstallDirs)

set(APTX_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/aptx-plugin)
set(APTX_PACKAGE_MAINTAINER "the aptx-plugin authors <maintainers@aptx-plugin.invalid>" CACHE STRING
    "The Debian package's maintainer: name and address")
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(staged ${PROJECT_BINARY_DIR}/packaging)

# The man page, with this version in its title line.
configure_file(${PROJECT_SOURCE_DIR}/doc/aptx-decode.1.in ${PROJECT_BINARY_DIR}/doc/aptx-decode.1 @ONLY)

# Where libfreeaptx's code is linked in, its licence and a notice go with every artefact.
if(APTX_FREEAPTX STREQUAL "bundled")
  set(APTX_FREEAPTX_DEB_VERSION "unknown (not from a Debian source package)")
  file(GLOB dsc "${APTX_FREEAPTX_SOURCE}/../libfreeaptx_*.dsc")
  if(dsc)
    list(GET dsc 0 dsc)
    string(REGEX MATCH "libfreeaptx_([^/]+)\\.dsc$" _ "${dsc}")
    set(APTX_FREEAPTX_DEB_VERSION "${CMAKE_MATCH_1}")
  endif()
  configure_file(${packaging}/THIRD-PARTY-NOTICES.txt.in ${staged}/THIRD-PARTY-NOTICES.txt @ONLY)
  file(READ ${APTX_FREEAPTX_SOURCE}/COPYING lgpl)
  file(APPEND ${staged}/THIRD-PARTY-NOTICES.txt "${lgpl}")
endif()

if(WIN32)
  # The zip's layout: what a host needs at the top, the command-line tool in tools/.
  install(TARGETS aptx_plugin RUNTIME DESTINATION . LIBRARY DESTINATION .)
  if(TARGET aptx_decode)
    install(TARGETS aptx_decode vandrel RUNTIME DESTINATION tools)
  endif()
  configure_file(${packaging}/README-windows.txt.in ${staged}/README.txt @ONLY)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${staged}/README.txt
                ${staged}/THIRD-PARTY-NOTICES.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME aptx-plugin-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS aptx_plugin vandrel LIBRARY DESTINATION ${APTX_PLUGIN_DIR})
  if(TARGET aptx_decode)
    install(TARGETS aptx_decode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Plain for an install tree; the package has it compressed, as Debian wants.
    install(FILES ${PROJECT_BINARY_DIR}/doc/aptx-decode.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT man)
    install(FILES ${staged}/aptx-decode.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT debian EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/include/aptx_plugin.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${APTX_DOC_DIR})
  if(APTX_FREEAPTX STREQUAL "bundled")
    install(FILES ${staged}/THIRD-PARTY-NOTICES.txt DESTINATION ${APTX_DOC_DIR})
  endif()

  # What a Debian package carries besides: its copyright file, a changelog, the man page
  # compressed. Only the package gets these (a component of their own).
  configure_file(${packaging}/copyright.in ${staged}/copyright @ONLY)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE mit)
  file(APPEND ${staged}/copyright "${mit}")
  if(APTX_FREEAPTX STREQUAL "bundled")
    file(APPEND ${staged}/copyright "\n${lgpl}")
  endif()
  string(TIMESTAMP today "%a, %d %b %Y 00:00:00 +0000" UTC)
  # A native package: its changelog is changelog.gz.
  file(WRITE ${staged}/changelog
       "aptx-plugin (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${PROJECT_VERSION}.\n\n -- ${APTX_PACKAGE_MAINTAINER}  ${today}\n")
  add_custom_command(OUTPUT ${staged}/changelog.gz ${staged}/aptx-decode.1.gz
                     COMMAND gzip -9nf -k ${staged}/changelog
                     COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/doc/aptx-decode.1 > ${staged}/aptx-decode.1.gz
                     DEPENDS ${staged}/changelog ${PROJECT_BINARY_DIR}/doc/aptx-decode.1)
  add_custom_target(aptx_debian_files ALL DEPENDS ${staged}/changelog.gz ${staged}/aptx-decode.1.gz)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL_IN_ONE_PACKAGE ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_NAME aptx-plugin)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The stand-in host library lives in the plug-in's folder, not on the library path.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${APTX_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "A codec plug-in that a host application loads to turn Bluetooth A2DP audio\n"
      "streams coded with aptX or aptX HD into 16-bit stereo PCM, with libfreeaptx,\n"
      "getting back in step by itself after lost or damaged payloads. aptx-decode,\n"
      "a host of its own, decodes raw streams and the aptX streams of Bluetooth\n"
      "captures (btsnoop) to WAV.")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_COMPONENTS_ALL Unspecified debian)
  install(FILES ${staged}/copyright ${staged}/changelog.gz DESTINATION ${APTX_DOC_DIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME aptx-plugin)
set(CPACK_PACKAGE_VENDOR "the aptx-plugin authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "aptX and aptX HD decoder plug-in and command-line decoder")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
