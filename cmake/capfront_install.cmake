# The package an installation offers for building new plug-ins against it:
# find_package(capfront) gives the imported targets capfront::mx,
# capfront::mex, capfront::simulink_sfunction, capfront::ne_mli and
# capfront::foundation_util, and the helper capfront_plugin().
include(CMakePackageConfigHelpers)

install(EXPORT capfront NAMESPACE capfront:: DESTINATION ${CAPFRONT_INSTALL_CMAKE_DIR} FILE capfront-targets.cmake)
configure_package_config_file(cmake/capfront-config.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/capfront-config.cmake"
  INSTALL_DESTINATION ${CAPFRONT_INSTALL_CMAKE_DIR}
  PATH_VARS CAPFRONT_INSTALL_PLUGIN_DIR)
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/capfront-config-version.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${CMAKE_CURRENT_BINARY_DIR}/capfront-config.cmake"
  "${CMAKE_CURRENT_BINARY_DIR}/capfront-config-version.cmake"
  cmake/capfront_plugin.cmake
  DESTINATION ${CAPFRONT_INSTALL_CMAKE_DIR})
