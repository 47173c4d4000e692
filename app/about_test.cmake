# The window program asked for its help or its version prints it to standard output and
# exits 0, without a window: with no display at all (DISPLAY, WAYLAND_DISPLAY and
# QT_QPA_PLATFORM unset, so that Qt could not start), and under Wine for varnholt.exe.
# Run as: cmake -DEXE=... [-DWINE=...] -DWORK=... -P about_test.cmake
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
unset(ENV{QT_QPA_PLATFORM})
file(MAKE_DIRECTORY ${WORK})
set(options --help --version)
# The version as cmake/version.cmake makes it: the project's, then any commits since it.
set(starts "^Usage: varnholt \\[SAVE\\]\r?\n"
    "^varnholt \\(Varnholt\\) [0-9]+\\.[0-9]+\\.[0-9]+(\\+git[0-9]+\\.g[0-9a-f]+)?\r?\n")
foreach(option expected IN ZIP_LISTS options starts)
  execute_process(COMMAND ${WINE} ${EXE} ${option} WORKING_DIRECTORY ${WORK}
                  OUTPUT_FILE ${WORK}/out.txt ERROR_FILE ${WORK}/err.txt RESULT_VARIABLE rc
                  TIMEOUT 60)
  file(READ ${WORK}/out.txt out)
  file(READ ${WORK}/err.txt err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected}" OR NOT err STREQUAL "")
    message(FATAL_ERROR "varnholt ${option}: exit ${rc}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
  message(STATUS "varnholt ${option}: exit 0, printed")
endforeach()
