# The real varnholt-clean.exe under Wine with its standard output and error in files: the
# log and the error box arrive as UTF-8 bytes, a line each, whatever the console code page.
# Run as: cmake -DWINE=... -DEXE=... -DWORK=... -P redirected_output.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
string(ASCII 13 cr)
set(save "[HEADER]${cr}\nVERSION=1${cr}\n${cr}\n")
string(APPEND save "[WORLDITEM I_WORLDGEM_BIT]${cr}\nSERIAL=01${cr}\nP=1,2,0${cr}\n${cr}\n")
string(APPEND save "[WORLDITEM i_gold]${cr}\nAMOUNT=5${cr}\n")
file(WRITE ${WORK}/world.scp "${save}")

function(run_exe expected_rc out_expected err_expected)
  execute_process(COMMAND ${WINE} ${EXE} ${ARGN} WORKING_DIRECTORY ${WORK}
                  OUTPUT_FILE ${WORK}/out.txt ERROR_FILE ${WORK}/err.txt RESULT_VARIABLE rc)
  file(READ ${WORK}/out.txt out)
  file(READ ${WORK}/err.txt err)
  if(NOT rc EQUAL expected_rc OR NOT out STREQUAL out_expected OR NOT err STREQUAL err_expected)
    file(READ ${WORK}/out.txt hex HEX)
    message(FATAL_ERROR "varnholt-clean ${ARGN}: exit ${rc} (expected ${expected_rc})\n"
                        "stdout:\n${out}\n(hex ${hex})\nexpected:\n${out_expected}\n"
                        "stderr:\n${err}\nexpected:\n${err_expected}")
  endif()
  message(STATUS "varnholt-clean ${ARGN}: exit ${rc}, output as expected")
endfunction()

run_exe(3 "Проверка... Ждите...\nНайден spawn в строка [4].\nВсего битых: 1\n" ""
        --check world.scp)
run_exe(1 "" "varnholt-clean: missing.scp: Ошибка: Файл не найден, или нет доступа.\n"
        missing.scp)
run_exe(0 "Удалён старый world.bak\nСоздан world.bak\nПроверка... Ждите...\nНайден spawn в строка [4]: удалён.\nВыполнено.\nВсего битых: 1\n"
        "" world.scp)
file(WRITE ${WORK}/cleaned.scp "[HEADER]${cr}\nVERSION=1${cr}\n${cr}\n[WORLDITEM i_gold]${cr}\nAMOUNT=5${cr}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/world.scp ${WORK}/cleaned.scp
                RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the save was not cleaned")
endif()
