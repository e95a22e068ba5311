# Installation of what belongs to no single library: pkg-config files, the
# CMake package, the table definitions and a sample index tree. The Debian
# packages are built from debian/.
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
# The package's version is the release's; which requests it meets follows the
# interface, the SONAME's number (see the file).
configure_file(${PROJECT_SOURCE_DIR}/cmake/qelConfigVersion.cmake.in
  ${PROJECT_BINARY_DIR}/qelConfigVersion.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qelConfig.cmake ${PROJECT_BINARY_DIR}/qelConfigVersion.cmake
  DESTINATION ${QEL_CMAKE_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/sql/postgres.sql ${PROJECT_SOURCE_DIR}/sql/sqlite.sql
  DESTINATION ${CMAKE_INSTALL_DATADIR}/qel/sql)

# A small index tree (two months of three days), so that an import can be
# tried with nothing but the installed packages.
if(NOT CMAKE_CROSSCOMPILING)
  set(QEL_SAMPLE_INDEX ${PROJECT_BINARY_DIR}/sample-index)
  add_custom_command(OUTPUT ${QEL_SAMPLE_INDEX}/202101/01.idx
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QEL_SAMPLE_INDEX}
    COMMAND mksampletree ${QEL_SAMPLE_INDEX} 2 3 4
    DEPENDS mksampletree
    COMMENT "Sample index tree")
  add_custom_target(qel_sample_index ALL DEPENDS ${QEL_SAMPLE_INDEX}/202101/01.idx)
  install(DIRECTORY ${QEL_SAMPLE_INDEX}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/qel/sample-index)
endif()
