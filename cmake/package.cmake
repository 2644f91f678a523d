# The package a host finds: find_package(vavedad) gives vavedad::vavedad
# (and, on Linux, vavedad::win32, vavedad::ridariv and vavedad::dosu).
#
# From this build tree, through its exported targets (vavedad_DIR = the
# build folder), and from an install (cmake --install, with VAVEDAD_INSTALL):
# the public headers, the libraries, the CMake package and a pkg-config file.
# Both give a host the same include paths: <vavedad/vavedad.h>, and on Linux
# <vavedad/win32/win32.h> and the siblings' headers beside it.
include(CMakePackageConfigHelpers)

if(NOT WIN32)
  # A Linux host needs the Win32 subset to allocate DIB blocks, and the
  # sibling libraries' headers to use them directly.
  set(VAVEDAD_PLATFORM_HEADERS win32/win32.h ridariv/ridariv.h dosu/dosu.h)
  set(VAVEDAD_PACKAGE_TARGETS vavedad win32 ridariv dosu)
else()
  set(VAVEDAD_PLATFORM_HEADERS "")
  set(VAVEDAD_PACKAGE_TARGETS vavedad)
endif()

# The platform headers where the install puts them, for hosts of this build
# tree (and projects that add vavedad with add_subdirectory).
foreach(header IN LISTS VAVEDAD_PLATFORM_HEADERS)
  configure_file(platform/${header} ${PROJECT_BINARY_DIR}/include/vavedad/${header} COPYONLY)
endforeach()
target_include_directories(vavedad PUBLIC $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>)

configure_package_config_file(cmake/vavedadConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vavedadConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vavedad)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/vavedadConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
export(TARGETS ${VAVEDAD_PACKAGE_TARGETS}
  NAMESPACE vavedad::
  FILE ${PROJECT_BINARY_DIR}/vavedadTargets.cmake)

if(NOT VAVEDAD_INSTALL)
  return()
endif()

set(VAVEDAD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vavedad)

install(FILES include/vavedad/vavedad.h include/vavedad/export.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vavedad)
foreach(header IN LISTS VAVEDAD_PLATFORM_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES platform/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vavedad/${folder})
endforeach()

# The installed libraries find one another, and the tool finds them, from
# where they lie, wherever the prefix is put: run paths relative to $ORIGIN,
# none into the build tree.
if(NOT WIN32)
  set_target_properties(${VAVEDAD_PACKAGE_TARGETS} PROPERTIES INSTALL_RPATH "$ORIGIN")
  if(TARGET vavedad_tool)
    file(RELATIVE_PATH VAVEDAD_BIN_TO_LIB
      "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(vavedad_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${VAVEDAD_BIN_TO_LIB}")
    install(TARGETS vavedad_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endif()

install(TARGETS ${VAVEDAD_PACKAGE_TARGETS}
  EXPORT vavedadTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT vavedadTargets
  NAMESPACE vavedad::
  DESTINATION ${VAVEDAD_CMAKE_DIR})
install(FILES
  ${PROJECT_BINARY_DIR}/vavedadConfig.cmake
  ${PROJECT_BINARY_DIR}/vavedadConfigVersion.cmake
  DESTINATION ${VAVEDAD_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so that an install into
# any --prefix works.
file(RELATIVE_PATH VAVEDAD_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(cmake/vavedad.pc.in ${PROJECT_BINARY_DIR}/vavedad.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vavedad.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
