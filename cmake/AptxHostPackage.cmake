# What a host's build finds the plug-in by, installed with the header (component dev):
# aptx-plugin.pc for pkg-config and the CMake package aptx-plugin (config and version files),
# both in the library folder since they name the plug-in's architecture-specific folder; and
# the example host's sources. Included by AptxPackaging.cmake on Linux.
include(CMakePackageConfigHelpers)

set(APTX_PLUGIN_FILE aptx${CMAKE_SHARED_LIBRARY_SUFFIX})
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(APTX_EXAMPLES_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/aptx-plugin-dev/examples)
else()
  set(APTX_EXAMPLES_DIR ${APTX_DOC_DIR}/examples)
endif()

install(CODE "set(PC_TEMPLATE \"${packaging}/aptx-plugin.pc.in\")
set(PC_DIR \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
set(INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
set(PLUGIN_DIR \"${APTX_PLUGIN_DIR}\")
set(PLUGIN_FILE \"${APTX_PLUGIN_FILE}\")
set(VERSION \"${PROJECT_VERSION}\")
include(\"${packaging}/install-pc.cmake\")" COMPONENT dev)

set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/aptx-plugin)
configure_package_config_file(${packaging}/aptx-plugin-config.cmake.in ${staged}/aptx-plugin-config.cmake
                              INSTALL_DESTINATION ${cmake_dir}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR APTX_PLUGIN_DIR)
write_basic_package_version_file(${staged}/aptx-plugin-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${staged}/aptx-plugin-config.cmake ${staged}/aptx-plugin-config-version.cmake
        DESTINATION ${cmake_dir} COMPONENT dev)

install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c ${PROJECT_SOURCE_DIR}/examples/vandrel.c
              ${PROJECT_SOURCE_DIR}/examples/example_vandrel.h ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/examples/Makefile
        DESTINATION ${APTX_EXAMPLES_DIR} COMPONENT dev)
