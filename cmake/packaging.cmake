# Packages: a .deb on Linux, a .zip holding the two .exe files on Windows. Each program's
# folder (app/, tools/) adds its own install() rules; what Debian wants of every package
# is added here.
set(VARNHOLT_MAINTAINER "Varnholt developers <varnholt@example.org>" CACHE STRING
    "Who answers for the package: the .deb's Maintainer field")
set(CPACK_PACKAGE_NAME varnholt)
set(CPACK_PACKAGE_VENDOR "Varnholt")
set(CPACK_PACKAGE_CONTACT "${VARNHOLT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Drops broken spawn sections from a world save, keeping a backup")
set(CPACK_PACKAGE_DESCRIPTION
    "Varnholt cleans a game world's text save of its broken spawn sections:\n\
it backs the save up beside itself, writes the cleaned copy to a temporary\n\
file and puts it in the save's place in one step, logging every section it\n\
dropped. It comes as a window (varnholt) and as a command for start\n\
scripts, services and schedules (varnholt-clean).")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Not "games": Debian keeps that section for packages with programs in /usr/games.
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The window's captions are measured for MS Sans Serif; Liberation Sans has its widths.
  # Qt's translations give its dialogs (file dialog, message box) the desktop's language.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, qt6-translations-l10n")
  # Every Debian package carries its copyright and its changelog, compressed the way
  # Debian compresses (highest level, no timestamp).
  include(GNUInstallDirs)
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
  find_program(VARNHOLT_GZIP gzip REQUIRED)
  set(changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog_gz}
                     COMMAND ${VARNHOLT_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
                             > ${changelog_gz}
                     DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
  add_custom_target(varnholt_changelog ALL DEPENDS ${changelog_gz})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${changelog_gz}
          DESTINATION ${doc_dir})
endif()
include(CPack)
