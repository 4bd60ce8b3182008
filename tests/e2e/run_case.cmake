# Runs one case of the table in CASES:
#   cmake -DPROGRAM=... -DCASE=name -DCASES=cases.cmake -DDATA=tests/data
#         -DVERSION=0.8 -DTOOLCHAIN="GNU 12.2.0" [-DEMULATOR=...] -P run_case.cmake
# In the table, @DATA@, @VERSION@ and @TOOLCHAIN@ are replaced in the
# arguments and the expected texts; STDOUT_FILE and STDERR_FILE name files
# below DATA holding an expected text.
cmake_minimum_required(VERSION 3.25)

function(e2e_expand out text)
  string(REPLACE "@DATA@" "${DATA}" text "${text}")
  string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
  string(REPLACE "@TOOLCHAIN@" "${TOOLCHAIN}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(e2e_expected out stream)
  if(DEFINED C_${stream}_FILE)
    file(READ "${DATA}/${C_${stream}_FILE}" text)
  else()
    set(text "${C_${stream}}")
  endif()
  e2e_expand(text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(e2e_case name)
  if(NOT name STREQUAL CASE)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 C "" "STATUS;STDOUT;STDERR;STDOUT_FILE;STDERR_FILE" "ARGS")
  set(args "")
  foreach(arg IN LISTS C_ARGS)
    e2e_expand(arg "${arg}")
    list(APPEND args "${arg}")
  endforeach()
  e2e_expected(want_out STDOUT)
  e2e_expected(want_err STDERR)

  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" ${args}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)

  set(failed FALSE)
  if(NOT "${status}" STREQUAL "${C_STATUS}")
    message(SEND_ERROR "exit status: expected ${C_STATUS}, got ${status}")
    set(failed TRUE)
  endif()
  if(NOT "${out}" STREQUAL "${want_out}")
    message(SEND_ERROR "standard output differs.\n--- expected\n${want_out}\n--- got\n${out}\n---")
    set(failed TRUE)
  endif()
  if(NOT "${err}" STREQUAL "${want_err}")
    message(SEND_ERROR "standard error differs.\n--- expected\n${want_err}\n--- got\n${err}\n---")
    set(failed TRUE)
  endif()
  set(E2E_RAN TRUE PARENT_SCOPE)
  if(failed)
    string(JOIN " " shown ${args})
    message(FATAL_ERROR "case ${name}: corvane ${shown}")
  endif()
endfunction()

include("${CASES}")
if(NOT E2E_RAN)
  message(FATAL_ERROR "no case named ${CASE} in ${CASES}")
endif()
