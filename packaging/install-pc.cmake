# Writes aptx-plugin.pc at install time, so that it names the prefix the tree is installed to
# (cmake --install --prefix) rather than the one the build was configured with.
# Included by an install(CODE) rule that sets PC_TEMPLATE, PC_DIR, INCLUDEDIR, PLUGIN_DIR,
# PLUGIN_FILE and VERSION.
set(PREFIX "${CMAKE_INSTALL_PREFIX}")
set(pc "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${PC_DIR}/aptx-plugin.pc")
configure_file("${PC_TEMPLATE}" "${pc}" @ONLY)
message(STATUS "Installing: ${pc}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pc}")
