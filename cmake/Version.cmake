# qel_read_changelog_version(<changelog> <full var> <numeric var>)
# The version of the newest entry of a Debian changelog, e.g. "1:2.3.4~rc1-2":
# <full var> gets it whole (what the programs' --version says), <numeric var>
# its upstream part's leading numbers, "2.3.4" (what CMake's project() takes).
# A build from a tree without the changelog may give QEL_VERSION itself.
function(qel_read_changelog_version changelog full_var numeric_var)
  if(DEFINED QEL_VERSION AND NOT QEL_VERSION STREQUAL "")
    set(full "${QEL_VERSION}")
  else()
    file(STRINGS "${changelog}" first LIMIT_COUNT 1)
    if(NOT first MATCHES "^[a-z0-9][a-z0-9.+-]* \\(([^) ]+)\\)")
      message(FATAL_ERROR "No version in the first line of ${changelog}: ${first}")
    endif()
    set(full "${CMAKE_MATCH_1}")
    # A new changelog entry configures the build again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog}")
  endif()
  if(NOT full MATCHES "^([0-9]+:)?([0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?)")
    message(FATAL_ERROR "Version ${full} does not begin with a number")
  endif()
  set(${full_var} "${full}" PARENT_SCOPE)
  set(${numeric_var} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()
