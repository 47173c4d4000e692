# The window program asked for its help or its version prints it to standard output and
# exits 0, and given a bad option says so on standard error and exits 64, without a window:
# with no display at all (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset, so that Qt
# could not start), and under Wine for varnholt.exe. The Qt program started to open its
# window there says that it found no display and exits 1, as it does when the display it is
# given is not there; it never aborts.
# Run as: cmake -DEXE=... [-DWINE=...] -DWORK=... -P about_test.cmake
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
unset(ENV{WAYLAND_SOCKET})
unset(ENV{QT_QPA_PLATFORM})
file(MAKE_DIRECTORY ${WORK})

# Runs the program with the arguments after ARGS; sets rc, out and err (CR LF as LF).
function(run)
  cmake_parse_arguments(PARSE_ARGV 0 run "" "" "ARGS")
  execute_process(COMMAND ${WINE} ${EXE} ${run_ARGS} WORKING_DIRECTORY ${WORK}
                  OUTPUT_FILE ${WORK}/out.txt ERROR_FILE ${WORK}/err.txt RESULT_VARIABLE rc
                  TIMEOUT 60)
  file(READ ${WORK}/out.txt out)
  file(READ ${WORK}/err.txt err)
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REPLACE "\r\n" "\n" err "${err}")
  set(rc "${rc}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(fail what)
  message(FATAL_ERROR "varnholt ${what}: exit ${rc}\nstdout:\n${out}\nstderr:\n${err}")
endfunction()

set(options --help -h --version)
# The version as cmake/version.cmake makes it: the project's, then any commits since it.
set(usage "^Usage: varnholt \\[SAVE\\]\n")
set(starts "${usage}" "${usage}"
    "^varnholt \\(Varnholt\\) [0-9]+\\.[0-9]+\\.[0-9]+(\\+git[0-9]+\\.g[0-9a-f]+)?\n")
foreach(option expected IN ZIP_LISTS options starts)
  run(ARGS ${option})
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected}" OR NOT err STREQUAL "")
    fail(${option})
  endif()
  message(STATUS "varnholt ${option}: exit 0, printed")
endforeach()

foreach(option --bogus -x)
  run(ARGS ${option} sphereworld.scp)
  if(option STREQUAL "-x")
    set(said "invalid option -- 'x'")
  else()
    set(said "unrecognized option '${option}'")
  endif()
  if(NOT rc EQUAL 64 OR NOT out STREQUAL ""
     OR NOT err STREQUAL "varnholt: ${said}\nTry 'varnholt --help' for more information.\n")
    fail(${option})
  endif()
  message(STATUS "varnholt ${option}: exit 64, told")
endforeach()

if(WINE)
  return()  # Wine's null driver is a display: the window would open
endif()
set(display_absent "^varnholt: no display found \\(neither DISPLAY nor WAYLAND_DISPLAY is set\\)\n")
set(display_gone "\nvarnholt: no display found: Qt could not open one")
# A display number with nobody there.
set(display :9999)
if(EXISTS /tmp/.X11-unix/X9999)
  message(FATAL_ERROR "a display :9999 exists here; the test needs one that does not")
endif()
foreach(case absent gone)
  if(case STREQUAL "gone")
    set(ENV{DISPLAY} ${display})
  endif()
  run(ARGS sphereworld.scp)
  if(NOT rc EQUAL 1 OR NOT out STREQUAL "" OR NOT err MATCHES "${display_${case}}"
     OR NOT err MATCHES "\nThe same run without a window: varnholt-clean SAVE"
     OR err MATCHES "Reinstalling")
    fail("sphereworld.scp (display ${case})")
  endif()
  message(STATUS "varnholt sphereworld.scp (display ${case}): exit 1, told")
endforeach()
