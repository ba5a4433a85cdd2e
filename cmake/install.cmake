# What `cmake --install` (and `make install`) lays out, under GNU directory names and DESTDIR:
# the shared library with its soname links, the header, a pkg-config file, a CMake package that
# gives qvreader::qvreader, the two tools, their manual pages, the README and the example.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QV_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvreader)

# Applications include <qvreader/qvreader.h>, from the source tree or the installed include dir.
target_include_directories(qvreader INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS qvreader EXPORT qvreaderTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/qvreader/qvreader.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qvreader)

install(EXPORT qvreaderTargets NAMESPACE qvreader:: DESTINATION ${QV_CMAKE_PACKAGE_DIR})
configure_package_config_file(cmake/qvreaderConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/qvreaderConfig.cmake INSTALL_DESTINATION ${QV_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/qvreaderConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qvreaderConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/qvreaderConfigVersion.cmake
        DESTINATION ${QV_CMAKE_PACKAGE_DIR})

# The pkg-config file is written when installing, so that it names the prefix the files go to.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(QV_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  set(QV_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(QV_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
else()
  set(QV_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
install(CODE "
  set(QV_PC_TEMPLATE [[${PROJECT_SOURCE_DIR}/cmake/qvreader.pc.in]])
  set(QV_PC_DIR [[${CMAKE_INSTALL_LIBDIR}/pkgconfig]])
  set(QV_PC_LIBDIR [[${QV_PC_LIBDIR}]])
  set(QV_PC_INCLUDEDIR [[${QV_PC_INCLUDEDIR}]])
  set(QV_VERSION [[${PROJECT_VERSION}]])
  include([[${PROJECT_SOURCE_DIR}/cmake/qvreader_pc.cmake]])")

foreach(tool qvcard qvreader-sim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

file(GLOB QV_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
install(FILES ${QV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/read_card.c examples/CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
