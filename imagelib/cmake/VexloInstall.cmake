# Installs the library, its headers and the vexlo command, with a CMake
# package config (find_package(vexlo)) and a pkg-config file (vexlo.pc).

install(TARGETS vexlo EXPORT vexloTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT vexlo
  NAMELINK_COMPONENT vexlo)
install(TARGETS vexlo_tool
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vexlo)
install(DIRECTORY include/vexlo
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT vexlo)

set(VEXLO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vexlo)
install(EXPORT vexloTargets
  NAMESPACE vexlo::
  DESTINATION ${VEXLO_CMAKE_DIR} COMPONENT vexlo)

configure_package_config_file(cmake/vexloConfig.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/vexloConfig.cmake"
  INSTALL_DESTINATION ${VEXLO_CMAKE_DIR})
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/vexloConfigVersion.cmake"
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${CMAKE_CURRENT_BINARY_DIR}/vexloConfig.cmake"
  "${CMAKE_CURRENT_BINARY_DIR}/vexloConfigVersion.cmake"
  DESTINATION ${VEXLO_CMAKE_DIR} COMPONENT vexlo)

# The prefix is found from where the file lies, so the package may be installed anywhere.
file(RELATIVE_PATH VEXLO_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" VEXLO_PC_TO_PREFIX "${VEXLO_PC_TO_PREFIX}")
configure_file(cmake/vexlo.pc.in "${CMAKE_CURRENT_BINARY_DIR}/vexlo.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/vexlo.pc"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT vexlo)
