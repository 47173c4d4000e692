# varnholt_version_rc(OUT NAME DESCRIPTION): writes OUT, the version information of the
# program NAME.exe, described as DESCRIPTION (UTF-8), for that program's .rc file to
# #include. One template serves both programs, so their fields never drift apart. The
# version is the build's (cmake/version.cmake): its text in the strings, and the commits
# since the project's version as the fourth number, which Windows compares as a number.
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)
function(varnholt_version_rc out name description)
  varnholt_version(VARNHOLT_VERSION VARNHOLT_VERSION_COUNT)
  if(VARNHOLT_VERSION_COUNT GREATER 65535)  # a 16-bit field
    set(VARNHOLT_VERSION_COUNT 65535)
  endif()
  set(VARNHOLT_RC_NAME ${name})
  set(VARNHOLT_RC_DESCRIPTION ${description})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${out} @ONLY)
endfunction()
