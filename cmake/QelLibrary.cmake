# qel_add_library(<name> SOURCES ... HEADERS ...)
# One of the project's shared libraries: qel::<name>, its public headers in
# include/, SONAME <name>.so.1, installed with an export set of its own so
# that each can be asked for as a component of the CMake package.
function(qel_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;HEADERS" ${ARGN})
  add_library(${name} SHARED ${L_SOURCES})
  add_library(qel::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1
    PUBLIC_HEADER "${L_HEADERS}")
  install(TARGETS ${name} EXPORT qel-${name}-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()
