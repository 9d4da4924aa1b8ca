# Fails when an object file refers to emulated thread-local storage, whose
# blocks are allocated on each thread's first access. cmake -DNM=... -DOBJECT=... -P
execute_process(COMMAND ${NM} ${OBJECT} RESULT_VARIABLE result OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT symbols MATCHES "DebugLog")
  message(FATAL_ERROR "${NM} could not read the symbols of ${OBJECT}: ${errors}")
endif()
string(REGEX MATCHALL "[^\n]*emutls[^\n]*" emutls "${symbols}")
if(emutls)
  list(JOIN emutls "\n" emutls)
  message(FATAL_ERROR "${OBJECT} uses emulated thread-local storage:\n${emutls}")
endif()
