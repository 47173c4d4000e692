cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
# Fails unless EXE imports only DLLs that every Windows ships: the C++ runtime, libgcc and
# winpthreads must be linked in. oleacc and oleaut32 (Active Accessibility and its strings) have
# come with Windows since 98 and 2000. Run as: cmake -DOBJDUMP=... -DEXE=... -P check_imports.cmake
# With -DSUBSYSTEM=console it also fails unless EXE is a console program.
set(system_dlls
  kernel32.dll user32.dll gdi32.dll comdlg32.dll comctl32.dll shell32.dll advapi32.dll
  msvcrt.dll ole32.dll oleaut32.dll oleacc.dll)
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump could not read ${EXE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "no imports found in ${EXE}")
endif()
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll)
  message(STATUS "imports ${dll}")
  if(NOT dll IN_LIST system_dlls)
    message(FATAL_ERROR "${EXE} needs ${dll}, which Windows does not ship")
  endif()
endforeach()

if(SUBSYSTEM STREQUAL "console")
  if(NOT dump MATCHES "Subsystem[ \t]+0*3[ \t]+\\(Windows CUI\\)")
    message(FATAL_ERROR "${EXE} is not a console program")
  endif()
  message(STATUS "a console program")
endif()
