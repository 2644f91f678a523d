# cmake --install: the public headers, the libraries, a CMake package config
# (find_package(vavedad) gives vavedad::vavedad) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(VAVEDAD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vavedad)

install(FILES include/vavedad/vavedad.h include/vavedad/export.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vavedad)

if(NOT WIN32)
  # A Linux host needs the Win32 subset to allocate DIB blocks, and the
  # sibling libraries' headers to use them directly.
  install(FILES platform/win32/win32.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vavedad/win32)
  install(FILES platform/ridariv/ridariv.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vavedad/ridariv)
  install(FILES platform/dosu/dosu.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vavedad/dosu)
  set(VAVEDAD_INSTALL_TARGETS vavedad win32 ridariv dosu)
else()
  set(VAVEDAD_INSTALL_TARGETS vavedad)
endif()

install(TARGETS ${VAVEDAD_INSTALL_TARGETS}
  EXPORT vavedadTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT vavedadTargets
  NAMESPACE vavedad::
  DESTINATION ${VAVEDAD_CMAKE_DIR})

configure_package_config_file(cmake/vavedadConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vavedadConfig.cmake
  INSTALL_DESTINATION ${VAVEDAD_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/vavedadConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/vavedadConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/vavedadConfigVersion.cmake
  DESTINATION ${VAVEDAD_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so that an install into
# any --prefix works.
file(RELATIVE_PATH VAVEDAD_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(cmake/vavedad.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vavedad.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vavedad.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
