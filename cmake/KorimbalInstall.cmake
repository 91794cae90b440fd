# cmake --install: the header, the shared library, a CMake package
# (find_package(korimbal) gives korimbal::korimbal) and korimbal.pc.
include(CMakePackageConfigHelpers)

install(TARGETS korimbal
  EXPORT korimbalTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

set(KORIMBAL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/korimbal")
install(EXPORT korimbalTargets
  NAMESPACE korimbal::
  DESTINATION "${KORIMBAL_CMAKE_DIR}")

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/korimbalConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/korimbalConfig.cmake"
  INSTALL_DESTINATION "${KORIMBAL_CMAKE_DIR}")
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/korimbalConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/korimbalConfig.cmake"
  "${PROJECT_BINARY_DIR}/korimbalConfigVersion.cmake"
  DESTINATION "${KORIMBAL_CMAKE_DIR}")

# The .pc file finds the prefix from its own place, so an installed tree can
# be moved or installed with --prefix.
file(RELATIVE_PATH KORIMBAL_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file("${PROJECT_SOURCE_DIR}/cmake/korimbal.pc.in"
               "${PROJECT_BINARY_DIR}/korimbal.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/korimbal.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
