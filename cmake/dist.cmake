# What a Linux package carries besides the programs and their manual pages (each program's
# folder installs those): for the command's package, the systemd units that clean or check
# a save (dist/systemd), its bash completion, and its documents; for the window's, the
# save's MIME type (dist/mime), which its desktop entry names, and its documents.
include(GNUInstallDirs)
find_program(VARNHOLT_GZIP gzip REQUIRED)

# The documents, compressed as Debian wants those over 4 kB: at the highest level, without
# a timestamp. OUT_LIST gets the compressed files.
function(varnholt_gzipped out_list)
  set(outputs)
  foreach(source IN LISTS ARGN)
    get_filename_component(name ${source} NAME)
    set(out ${PROJECT_BINARY_DIR}/doc/${name}.gz)
    add_custom_command(OUTPUT ${out}
                       COMMAND ${VARNHOLT_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${out}
                       DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  set(${out_list} ${outputs} PARENT_SCOPE)
endfunction()
varnholt_gzipped(docs README.md docs/command.md docs/run.md docs/portable.md)
add_custom_target(varnholt_docs ALL DEPENDS ${docs})
list(GET docs 0 readme)
list(GET docs 2 run)

# Units under lib/systemd/system of the prefix: /usr/lib/systemd/system from the package,
# /usr/local/lib/systemd/system from an install under /usr/local; systemd reads both.
install(FILES ${PROJECT_SOURCE_DIR}/dist/systemd/varnholt-clean@.service
              ${PROJECT_SOURCE_DIR}/dist/systemd/varnholt-clean-check@.service
              ${PROJECT_SOURCE_DIR}/dist/systemd/varnholt-clean-check@.timer
        DESTINATION lib/systemd/system COMPONENT command)
install(FILES ${PROJECT_SOURCE_DIR}/dist/bash-completion/varnholt-clean
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT command)
install(FILES ${docs} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varnholt-clean COMPONENT command)
if(VARNHOLT_BUILD_UI)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/mime/io.github.varnholt.Varnholt.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages COMPONENT window)
  install(FILES ${readme} ${run} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varnholt
          COMPONENT window)
endif()
