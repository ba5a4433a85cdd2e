# Run by `cmake --install`: writes qvreader.pc straight into its destination, naming the prefix
# that this install goes to (also with `cmake --install --prefix`). Nothing is written in the
# build folder, so that installs from one build may run side by side.
# Set by the caller: QV_PC_TEMPLATE, QV_PC_DIR (relative to the prefix, or absolute),
# QV_PC_LIBDIR, QV_PC_INCLUDEDIR (as the file says them), QV_VERSION.
set(QV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
file(READ "${QV_PC_TEMPLATE}" content)
string(CONFIGURE "${content}" content @ONLY)
if(IS_ABSOLUTE "${QV_PC_DIR}")
  set(destination "$ENV{DESTDIR}${QV_PC_DIR}/qvreader.pc")
else()
  set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${QV_PC_DIR}/qvreader.pc")
endif()
message(STATUS "Installing: ${destination}")
file(WRITE "${destination}" "${content}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destination}")
