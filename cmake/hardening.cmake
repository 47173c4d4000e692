# Debian's hardening for what the Linux build ships: the stack protector, _FORTIFY_SOURCE=2,
# relocations made read-only and bound at start (relro, bindnow), and position-independent
# programs. The flags come from dpkg-buildflags, as in a Debian package's build, so they
# follow what this distribution's compiler wants; the build type keeps its own optimisation
# and debug flags, and file paths in the debug information stay as they are for a
# developer's debugger. Only the linux preset turns it on: the sanitizer and fuzz builds
# bring their own instrumentation, and the mingw build is not Debian's.
if(NOT VARNHOLT_HARDENING)
  return()
endif()
if(WIN32)
  message(FATAL_ERROR "VARNHOLT_HARDENING takes Debian's flags: it is for the Linux build")
endif()
# _FORTIFY_SOURCE works only in optimised code, and glibc says so in a warning that -Werror
# makes fatal in every file.
if(CMAKE_BUILD_TYPE MATCHES "^(Debug|)$")
  message(FATAL_ERROR "VARNHOLT_HARDENING needs an optimised build type: not '${CMAKE_BUILD_TYPE}'")
endif()
find_program(VARNHOLT_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

set(options "hardening=+all reproducible=-fixfilepath,-fixdebugpath")
# A cross build takes the flags Debian gives its target (the toolchain file names it).
set(host_arch)
if(DEFINED VARNHOLT_DEB_ARCH)
  set(host_arch "DEB_HOST_ARCH=${VARNHOLT_DEB_ARCH}")
endif()
function(varnholt_dpkg_buildflags area out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${options}" ${host_arch}
                          "DEB_${area}_MAINT_STRIP=-g -O2"
                          ${VARNHOLT_DPKG_BUILDFLAGS} --get ${area}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

varnholt_dpkg_buildflags(CPPFLAGS cppflags)
varnholt_dpkg_buildflags(CFLAGS cflags)  # for the few helpers written in C
varnholt_dpkg_buildflags(CXXFLAGS cxxflags)
varnholt_dpkg_buildflags(LDFLAGS ldflags)
add_compile_options("$<$<COMPILE_LANGUAGE:C>:${cppflags};${cflags}>"
                    "$<$<COMPILE_LANGUAGE:CXX>:${cppflags};${cxxflags}>")
add_link_options(${ldflags})
# PIE whatever the compiler's default: -fPIE for the objects, -pie for the programs.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
string(REPLACE ";" " " shown "${cppflags};${cxxflags};${ldflags}")
message(STATUS "Hardening: ${shown}, PIE")
