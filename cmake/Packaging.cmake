# Installation of what belongs to no single library: pkg-config files, the
# CMake package and the table definitions. The Debian packages are built from debian/.
include(CMakePackageConfigHelpers)

# The .pc files locate the prefix from where they lie, so an installed tree can be moved.
file(RELATIVE_PATH QEL_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" QEL_PC_TO_PREFIX "${QEL_PC_TO_PREFIX}")
foreach(pc libcatalog libqeldb libcodepage)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

set(QEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qel)
# One export set per library, so that the package config loads only the
# components asked for, each with its own dependencies.
foreach(component catalog qeldb codepage)
  install(EXPORT qel-${component}-targets NAMESPACE qel:: DESTINATION ${QEL_CMAKE_DIR})
endforeach()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qelConfig.cmake INSTALL_DESTINATION ${QEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qelConfig.cmake ${PROJECT_BINARY_DIR}/qelConfigVersion.cmake
  DESTINATION ${QEL_CMAKE_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/sql/postgres.sql ${PROJECT_SOURCE_DIR}/sql/sqlite.sql
  DESTINATION ${CMAKE_INSTALL_DATADIR}/qel/sql)
