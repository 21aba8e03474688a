# Fails unless every DLL the program imports is on Windows' KnownDLLs list
# (or ntdll, which every process has): those are loaded from the system
# folder only, while any other import is first looked for in the program's
# own folder, where a planted DLL would run inside the program. No compiler
# runtime, no zlib1.dll, no winpthread, no bcrypt or mswsock either.
cmake_policy(SET CMP0057 NEW)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "no imports found in ${PROGRAM}")
endif()
set(known_dlls advapi32.dll combase.dll gdi32.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll
    rpcrt4.dll sechost.dll shell32.dll shlwapi.dll user32.dll ws2_32.dll)
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  message(STATUS "imports ${dll}")
  if(NOT dll IN_LIST known_dlls)
    message(FATAL_ERROR "${PROGRAM} imports ${dll}, which is not a KnownDLL")
  endif()
endforeach()
