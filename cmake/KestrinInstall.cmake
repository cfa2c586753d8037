# kestrin_install_library(<target> HEADERS <directory> DESCRIPTION <text>
#                         [CFLAGS <flags>] [COMPONENT <component>]
#                         [DEV_COMPONENT <component>])
#
# Installs the shared library <target> and the header folder <directory>
# (relative to the calling folder) as the package <target>: for CMake,
# find_package(<target>) with a version file that takes any release of the
# same major version, and the imported target <target>::<target>; for
# everyone else, <target>.pc, with CFLAGS beyond the include directory. The
# .pc file finds its prefix from where it lies, so that an installed tree
# may be moved as a whole. With DEV_COMPONENT, the shared object itself is
# in COMPONENT and everything a build against it needs (headers, the
# unversioned link, the CMake and pkg-config files) in DEV_COMPONENT, as
# Debian splits a library into its runtime and -dev packages. The library
# exports only its own interface (library.map says why), so that its
# symbols file lists its API and nothing the compiler chose.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

function(kestrin_install_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HEADERS;DESCRIPTION;CFLAGS;COMPONENT;DEV_COMPONENT"
                        "")
  if(NOT arg_HEADERS OR NOT arg_DESCRIPTION OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kestrin_install_library(${target}) needs HEADERS and DESCRIPTION "
                        "and takes no other words: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(component "")
  set(namelink_component "")
  if(arg_COMPONENT)
    set(component COMPONENT ${arg_COMPONENT})
    set(namelink_component NAMELINK_COMPONENT ${arg_COMPONENT})
  endif()
  set(runtime_component ${component})
  if(arg_DEV_COMPONENT)
    set(component COMPONENT ${arg_DEV_COMPONENT})
    set(namelink_component NAMELINK_COMPONENT ${arg_DEV_COMPONENT})
  endif()
  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/library.map")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/library.map)

  install(TARGETS ${target} EXPORT ${target}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ${runtime_component} ${namelink_component})
  install(DIRECTORY ${arg_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${component})

  install(EXPORT ${target}Targets NAMESPACE ${target}:: DESTINATION ${package_dir} ${component})
  configure_package_config_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/PackageConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
    INSTALL_DESTINATION ${package_dir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
  install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    DESTINATION ${package_dir} ${component})

  file(RELATIVE_PATH pc_to_prefix "/${pkgconfig_dir}" "/")
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(description "${arg_DESCRIPTION}")
  set(cflags "")
  if(arg_CFLAGS)
    set(cflags " ${arg_CFLAGS}")
  endif()
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/library.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc DESTINATION ${pkgconfig_dir} ${component})
endfunction()
