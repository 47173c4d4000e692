# The real varnholt-clean.exe under Wine with its standard output and error in files: the
# log and the error box arrive as UTF-8 bytes, a line each ending in CR LF, whatever the
# console code page.
# Also the Windows side of the paths admins type, of --ignore-missing, and of "/?".
# Run as: cmake -DWINE=... -DEXE=... -DWORK=... -P redirected_output.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
string(ASCII 13 cr)
set(save "[HEADER]${cr}\nVERSION=1${cr}\n${cr}\n")
string(APPEND save "[WORLDITEM I_WORLDGEM_BIT]${cr}\nSERIAL=01${cr}\nP=1,2,0${cr}\n${cr}\n")
string(APPEND save "[WORLDITEM i_gold]${cr}\nAMOUNT=5${cr}\n")
file(WRITE ${WORK}/world.scp "${save}")

# The expected texts are written with LF; the files must hold CR LF. They are compared as
# bytes: file(READ) of text drops the CRs.
function(run_exe expected_rc out_expected err_expected)
  string(REPLACE "\n" "${cr}\n" out_bytes "${out_expected}")
  string(REPLACE "\n" "${cr}\n" err_bytes "${err_expected}")
  string(HEX "${out_bytes}" out_bytes)
  string(HEX "${err_bytes}" err_bytes)
  execute_process(COMMAND ${WINE} ${EXE} ${ARGN} WORKING_DIRECTORY ${WORK}
                  OUTPUT_FILE ${WORK}/out.txt ERROR_FILE ${WORK}/err.txt RESULT_VARIABLE rc)
  file(READ ${WORK}/out.txt out)
  file(READ ${WORK}/err.txt err)
  file(READ ${WORK}/out.txt hex HEX)
  file(READ ${WORK}/err.txt err_hex HEX)
  if(NOT rc EQUAL expected_rc OR NOT "${hex}" STREQUAL "${out_bytes}"
     OR NOT "${err_hex}" STREQUAL "${err_bytes}")
    message(FATAL_ERROR "varnholt-clean ${ARGN}: exit ${rc} (expected ${expected_rc})\n"
                        "stdout:\n${out}\n(hex ${hex})\nexpected:\n${out_expected}\n"
                        "stderr:\n${err}\nexpected:\n${err_expected}")
  endif()
  message(STATUS "varnholt-clean ${ARGN}: exit ${rc}, output as expected")
endfunction()

run_exe(3 "Проверка... Ждите...\nНайден spawn в строка [4].\nВсего битых: 1\n" ""
        --check world.scp)
# The box's line, then the system's reason (in Wine's words).
run_exe(1 "" "varnholt-clean: missing.scp: Ошибка: Файл не найден, или нет доступа.\nvarnholt-clean: missing.scp: File not found (code 2)\n"
        missing.scp)
run_exe(0 "Удалён старый world.bak\nСоздан world.bak\nПроверка... Ждите...\nНайден spawn в строка [4]: удалён.\nВыполнено.\nВсего битых: 1\n"
        "" world.scp)
file(WRITE ${WORK}/cleaned.scp "[HEADER]${cr}\nVERSION=1${cr}\n${cr}\n[WORLDITEM i_gold]${cr}\nAMOUNT=5${cr}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/world.scp ${WORK}/cleaned.scp
                RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the save was not cleaned")
endif()

# A save in a dotted folder, named with ".\" and a dotted name: cleaned in place, its backup
# named from the file name up to its last dot.
file(MAKE_DIRECTORY ${WORK}/my.shard)
file(WRITE ${WORK}/my.shard/world.v2.scp "${save}")
run_exe(0 "Удалён старый world.v2.bak\nСоздан world.v2.bak\nПроверка... Ждите...\nНайден spawn в строка [4]: удалён.\nВыполнено.\nВсего битых: 1\n"
        "" .\\my.shard\\world.v2.scp)
file(WRITE ${WORK}/original.scp "${save}")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/my.shard/world.v2.scp
                        ${WORK}/cleaned.scp RESULT_VARIABLE save_differs)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/my.shard/world.v2.bak
                        ${WORK}/original.scp RESULT_VARIABLE backup_differs)
file(GLOB names RELATIVE ${WORK}/my.shard ${WORK}/my.shard/*)
list(SORT names)
if(save_differs OR backup_differs OR NOT names STREQUAL "world.v2.bak;world.v2.scp")
  message(FATAL_ERROR "my.shard is not as the run leaves it: ${names}")
endif()

# Nothing at the name, its folder there or not: no error with --ignore-missing. A folder
# there is still refused.
run_exe(0 "varnholt-clean: missing.scp: no such save, nothing to clean\n" ""
        --ignore-missing missing.scp)
run_exe(0 "varnholt-clean: gone\\missing.scp: no such save, nothing to clean\n" ""
        --ignore-missing gone\\missing.scp)
run_exe(0 "" "" -q --ignore-missing missing.scp)
file(MAKE_DIRECTORY ${WORK}/folder.scp)
run_exe(1 "" "varnholt-clean: folder.scp: Ошибка: Файл не найден, или нет доступа.\nvarnholt-clean: folder.scp: a folder, not a file (code 5)\n"
        --ignore-missing folder.scp)

# "/?" is the help, as on every Windows command.
execute_process(COMMAND ${WINE} ${EXE} /? WORKING_DIRECTORY ${WORK}
                OUTPUT_VARIABLE help ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT help MATCHES "^Usage: varnholt-clean \\[OPTION\\]\\.\\.\\. SAVE\\.\\.\\.${cr}?\n"
   OR NOT err STREQUAL "")
  message(FATAL_ERROR "varnholt-clean /?: exit ${rc}\nstdout:\n${help}\nstderr:\n${err}")
endif()
message(STATUS "varnholt-clean /?: the help")
