# Runs DIGEST and fails unless it prints exactly what EXPECTED holds.
execute_process(COMMAND ${DIGEST} OUTPUT_VARIABLE got RESULT_VARIABLE status)
file(READ ${EXPECTED} want)
if(NOT status EQUAL 0 OR NOT got STREQUAL want)
    message(FATAL_ERROR "pause digest differs (status ${status})\ngot:\n${got}\nexpected:\n${want}")
endif()
