# ktv_soname(VAR LIBRARY_FILE): the soname of a shared library, for the code
# that loads the library by it on first use (formats/common/SystemLibrary.h)
# instead of linking it.
include_guard(GLOBAL)

function(ktv_soname var library)
  execute_process(COMMAND ${CMAKE_READELF} -d ${library} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed OR NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "${library} names no soname")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
