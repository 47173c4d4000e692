# The portable varnholt-clean (VARNHOLT_PORTABLE, a build without the window): one static
# program that needs nothing of the host but its kernel, for any Linux distribution and any
# Debian release, the ones whose C++ runtime is older than the .deb's too. glibc and
# libstdc++ go into it (-static-pie keeps it position-independent, as the hardening wants);
# it takes NSS's files alone (dist/portable/nss_files.cc); scripts/build-portable.sh makes
# the tarball, scripts/test-portable.sh runs it in Debian 11, 12 and 13. docs/portable.md.
option(VARNHOLT_PORTABLE "Link varnholt-clean statically, for any Linux of its architecture" OFF)
if(NOT VARNHOLT_PORTABLE)
  return()
endif()
if(WIN32 OR VARNHOLT_BUILD_UI)
  message(FATAL_ERROR "VARNHOLT_PORTABLE is the Linux command alone: -DVARNHOLT_BUILD_UI=OFF")
endif()
target_sources(varnholt-clean PRIVATE ${PROJECT_SOURCE_DIR}/dist/portable/nss_files.cc)
# At the end of the link line, where it overrides the -pie that CMake puts after every
# link option (as a link option, the program would be dynamic again).
target_link_libraries(varnholt-clean PRIVATE -static-pie)
# The linker warns at each link that getpwuid_r and initgroups in a static program need the
# shared libraries of its glibc at run time: nss_files.cc is the answer to that warning.
message(STATUS "Portable varnholt-clean: static-pie, NSS files only")
