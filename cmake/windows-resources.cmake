# varnholt_version_rc(OUT NAME DESCRIPTION): writes OUT, the version information of the
# program NAME.exe, described as DESCRIPTION (UTF-8), for that program's .rc file to
# #include. One template serves both programs, so their fields never drift apart.
function(varnholt_version_rc out name description)
  set(VARNHOLT_RC_NAME ${name})
  set(VARNHOLT_RC_DESCRIPTION ${description})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${out} @ONLY)
endfunction()
