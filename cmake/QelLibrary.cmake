# qel_add_library(<name> SOURCES ... HEADERS ...)
# One of the project's shared libraries: qel::<name>, SONAME
# lib<name>.so.${QEL_SOVERSION}, installed with an export set of its own so
# that each can be asked for as a component of the CMake package.
#
# HEADERS are the library's public headers, and only they are: they are
# installed into ${QEL_INCLUDE_SUBDIR}/ below the include folder, and the
# build itself compiles against the same layout, a folder in the build tree
# holding just these headers. A header left out of HEADERS is missing in the
# build too, not first on a user's machine. The library's own sources also
# see the rest of include/ and src/.
set(QEL_INCLUDE_SUBDIR qel)
set(QEL_STAGED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
# Filled anew by every configure, so a header taken out of HEADERS goes too.
file(REMOVE_RECURSE ${QEL_STAGED_INCLUDE_DIR})
file(MAKE_DIRECTORY ${QEL_STAGED_INCLUDE_DIR}/${QEL_INCLUDE_SUBDIR})

function(qel_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;HEADERS" ${ARGN})
  add_library(${name} SHARED ${L_SOURCES})
  add_library(qel::${name} ALIAS ${name})

  set(staged ${QEL_STAGED_INCLUDE_DIR}/${QEL_INCLUDE_SUBDIR})
  foreach(header IN LISTS L_HEADERS)
    get_filename_component(source ${header} ABSOLUTE)
    get_filename_component(file ${header} NAME)
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "${name}: public header ${header} does not exist")
    endif()
    # A link, so that an edited header is seen without configuring again.
    file(CREATE_LINK ${source} ${staged}/${file} SYMBOLIC COPY_ON_ERROR)
  endforeach()

  target_include_directories(${name}
    PUBLIC $<BUILD_INTERFACE:${staged}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${QEL_INCLUDE_SUBDIR}>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/src)
  # The file carries the SONAME's number alone: the package's version says
  # which release it is, the SONAME what the interface promises.
  set_target_properties(${name} PROPERTIES SOVERSION ${QEL_SOVERSION} PUBLIC_HEADER "${L_HEADERS}")
  install(TARGETS ${name} EXPORT qel-${name}-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${QEL_INCLUDE_SUBDIR})
endfunction()
