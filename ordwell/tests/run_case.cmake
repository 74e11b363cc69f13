# Runs the probe with one case's arguments (file `args`, one a line) in the data folder and
# compares its standard output (file `stdout`), standard error (empty) and exit status (`status`).
# Expects PROBE, CASE_DIR, DATA_DIR and, in a cross build, EMULATOR. An argument can be neither
# empty nor hold a semicolon: CMake lists drop the one and split at the other.
file(READ ${CASE_DIR}/args text)
string(REGEX REPLACE "\n$" "" text "${text}")
string(REPLACE "\n" ";" args "${text}")
file(READ ${CASE_DIR}/stdout expected_stdout)
file(READ ${CASE_DIR}/status expected_status)
string(STRIP "${expected_status}" expected_status)

execute_process(COMMAND ${EMULATOR} ${PROBE} ${args}
                WORKING_DIRECTORY ${DATA_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL expected_status)
    message(FATAL_ERROR "exit status ${status}, expected ${expected_status}\nstdout: ${out}\nstderr: ${err}")
endif()
if(NOT out STREQUAL expected_stdout)
    message(FATAL_ERROR "stdout:\n${out}\nexpected:\n${expected_stdout}")
endif()
if(NOT err STREQUAL "")
    message(FATAL_ERROR "unexpected stderr:\n${err}")
endif()
