# Packages: two .deb files on Linux, a .zip holding the two .exe files on Windows. Each
# program's folder (app/, command/) adds its own install() rules; what every package carries
# besides (copyright, changelog, the zip's texts) is added here.
set(VARNHOLT_MAINTAINER "Varnholt developers <varnholt@example.org>" CACHE STRING
    "Who answers for the package: the .deb's Maintainer field")
set(CPACK_PACKAGE_NAME varnholt)
set(CPACK_PACKAGE_VENDOR "Varnholt")
set(CPACK_PACKAGE_CONTACT "${VARNHOLT_MAINTAINER}")
# The build's version, as the programs' --version prints it (cmake/version.cmake): each
# later commit's packages order after the earlier ones'.
include(${PROJECT_SOURCE_DIR}/cmake/version.cmake)
varnholt_version(VARNHOLT_VERSION)
set(CPACK_PACKAGE_VERSION ${VARNHOLT_VERSION})
include(${PROJECT_SOURCE_DIR}/cmake/portable.cmake)
if(VARNHOLT_BUILD_TESTS AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  find_program(VARNHOLT_DPKG dpkg)
  if(VARNHOLT_DPKG)
    add_test(NAME version_orders_commits
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test-version.sh)
  endif()
endif()
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # The zip's texts with CR LF line ends, made here from the sources in git (LF), so that a
  # fresh clone with any line-end setting gives the same zip, and Notepad of every Windows
  # shows their lines.
  set(texts app/win32/README-windows.txt LICENSE cmake/debian/changelog)
  set(names README-windows.txt LICENSE.txt changelog.txt)
  set(outputs)
  foreach(text name IN ZIP_LISTS texts names)
    set(out ${PROJECT_BINARY_DIR}/zip/${name})
    add_custom_command(OUTPUT ${out}
                       COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${text} -DOUT=${out}
                               -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
                       DEPENDS ${PROJECT_SOURCE_DIR}/${text} ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
                       VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(varnholt_zip_texts ALL DEPENDS ${outputs})
  install(FILES ${outputs} DESTINATION .)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  if(DEFINED VARNHOLT_DEB_ARCH)  # a cross build's (else dpkg's own, this machine's)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VARNHOLT_DEB_ARCH})
  endif()
  if(CMAKE_CROSSCOMPILING)
    # The Depends from the cross toolchain's copies of the target's C and C++ libraries:
    # dpkg-shlibdeps is shown their folder (it looks where the target system keeps them),
    # and the names their cross packages give them (libc6:arm64, libgcc-s1-arm64-cross)
    # become the names of the target system's own packages (libc6, libgcc-s1). The cross
    # libstdc++ comes with no symbols file and an unversioned shlibs entry, which would let
    # apt install the program beside a libstdc++6 too old for it; its version is taken
    # instead from the libstdc++ version nodes the programs need (GLIBCXX_3.4.30 and the
    # like), looked up in this machine's own libstdc++6 symbols file: the nodes are the
    # same on every architecture, and the cross compiler is this machine's compiler's
    # release.
    set(shlibdeps ${PROJECT_BINARY_DIR}/cross-shlibdeps.sh)
    file(CONFIGURE OUTPUT ${shlibdeps} @ONLY CONTENT [=[#!/bin/bash
# dpkg-shlibdeps for the cross build (made by cmake/packaging.cmake).
set -eo pipefail
case "$1" in --version | --help) exec dpkg-shlibdeps "$@" ;; esac
depends=$(dpkg-shlibdeps -l@CMAKE_FIND_ROOT_PATH@/lib "$@" |
  sed -e 's/:@VARNHOLT_DEB_ARCH@//g' -e 's/-@VARNHOLT_DEB_ARCH@-cross//g')
symbols=$(ls /var/lib/dpkg/info/libstdc++6:*.symbols 2>/dev/null | head -n1)
least=
for file in "$@"; do
  [ -f "$file" ] && [ "$(head -c4 "$file")" = $'ELF' ] || continue
  for node in $(readelf -VW "$file" | awk '/File: libstdc\+\+\.so\.6/ { on = 1; next }
      /File:/ { on = 0 } on && $2 == "Name:" { print $3 }'); do
    version=$(awk -v want="$node@$node" '$1 == want { print $2; exit }' "$symbols")
    [ -n "$version" ] || { echo "no version for $node in $symbols" >&2; exit 1; }
    if [ -z "$least" ] || dpkg --compare-versions "$version" gt "$least"; then least=$version; fi
  done
done
if [ -n "$least" ]; then
  depends=$(sed -E "s/libstdc\+\+6(,|$)/libstdc++6 (>= $least)\1/" <<<"$depends")
fi
echo "$depends"
]=])
    file(CHMOD ${shlibdeps} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/cpack-cross.cmake CONTENT
         "set(SHLIBDEPS_EXECUTABLE ${shlibdeps})\n")
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-cross.cmake)
  endif()
  # Two packages from the one build: varnholt-clean, the command alone, for a server without
  # a desktop (it needs the C and C++ runtimes only), and varnholt, the window, which needs
  # Qt. Each install() rule names its component. A build without the window
  # (-DVARNHOLT_BUILD_UI=OFF, no Qt needed) makes the command's package alone.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL command)
  if(VARNHOLT_BUILD_UI)
    list(APPEND CPACK_COMPONENTS_ALL window)
  endif()
  set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME varnholt-clean)
  set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME varnholt)
  set(CPACK_DEBIAN_PACKAGE_SOURCE varnholt)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Not "games": Debian keeps that section for packages with programs in /usr/games.
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(what_it_does
      "Varnholt cleans a game world's text save of its broken spawn sections:\n\
it backs the save up beside itself, writes the cleaned copy to a temporary\n\
file and puts it in the save's place in one step, logging every section it\n\
dropped.")
  set(CPACK_DEBIAN_COMMAND_DESCRIPTION
      "command that drops broken spawn sections from a world save\n\
${what_it_does}\n\
\n\
This package holds the command varnholt-clean, for start scripts, services\n\
and schedules. It needs no desktop and no graphical toolkit. The window\n\
program is in the package varnholt.")
  set(CPACK_DEBIAN_WINDOW_DESCRIPTION
      "window that drops broken spawn sections from a world save\n\
${what_it_does}\n\
\n\
This package holds the window program varnholt, with its desktop entry.\n\
The same run without a window, for start scripts and services, is the\n\
command in the package varnholt-clean.")
  # The window and the command keep each other's runs off a save by the same lock, so the
  # command recommended is the one of the same version. The window's captions are measured
  # for MS Sans Serif; Liberation Sans has its widths. Qt's translations give its dialogs
  # (file dialog, message box) the desktop's language.
  set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS
      "varnholt-clean (= ${CPACK_PACKAGE_VERSION}), fonts-liberation, qt6-translations-l10n")
  # Every Debian package carries its copyright and its changelog, compressed the way
  # Debian compresses (highest level, no timestamp).
  include(GNUInstallDirs)
  find_program(VARNHOLT_GZIP gzip REQUIRED)
  set(changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog_gz}
                     COMMAND ${VARNHOLT_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
                             > ${changelog_gz}
                     DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
  add_custom_target(varnholt_changelog ALL DEPENDS ${changelog_gz})
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${changelog_gz}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
            COMPONENT ${component})
  endforeach()
  include(${PROJECT_SOURCE_DIR}/cmake/dist.cmake)
endif()
include(CPack)
