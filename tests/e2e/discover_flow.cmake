# End-to-end flows of `corvane discover` against a dvsim server, several runs
# each, checking the exact standard output, the log lines, the exit status
# and the files left behind:
#   cmake -DCORVANE=... -DDVSIM=... -DWORK=dir -DFLOW=name [-DEMULATOR=...]
#         -P discover_flow.cmake
# FLOW is one of: publish, refuse_and_replace, client_failure, invalid_input.
# Under an emulator (Wine) both programs run through it, and the paths
# corvane shows are the Windows forms of those below WORK.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/native_paths.cmake")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(server "${WORK}/server")
file(WRITE "${WORK}/model.txt" [[
depot depot local
//depot/main/a.c ok missing ok
//depot/main/b.c bad
//depot/main/sub/c.c missing missing
//depot/rel/d.c ok
//depot/rel/e.c missing
//depot/big/f.c ok*3
]])
execute_process(COMMAND ${EMULATOR} "${DVSIM}" init "${server}" --from "${WORK}/model.txt"
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dvsim init failed: ${status}")
endif()

# Tabs, CR LF, a blank line and two specs on one line, one matching nothing.
file(WRITE "${WORK}/paths.txt" "//depot/main/...\r\n\n\t//depot/rel/... //depot/none/...\n//depot/big/...")
set(all_revisions
  "//depot/main/a.c#2" "//depot/main/b.c#1" "//depot/main/sub/c.c#1" "//depot/main/sub/c.c#2"
  "//depot/rel/e.c#1")

# Runs corvane discover in WORK; sets out, err and status in the caller.
function(discover)
  execute_process(COMMAND ${EMULATOR} "${CORVANE}" discover --dvbin "${DVSIM}" -p "${server}" ${ARGN}
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE s OUTPUT_VARIABLE o ERROR_VARIABLE e)
  set(out "${o}" PARENT_SCOPE)
  set(err "${e}" PARENT_SCOPE)
  set(status "${s}" PARENT_SCOPE)
endfunction()

function(expect what got want)
  if(NOT "${got}" STREQUAL "${want}")
    message(FATAL_ERROR "${what}:\n--- expected\n${want}\n--- got\n${got}\n---")
  endif()
endfunction()

function(expect_match what got regex)
  if(NOT "${got}" MATCHES "${regex}")
    message(FATAL_ERROR "${what} does not match ${regex}:\n${got}")
  endif()
endfunction()

# The one info line, then the warnings given after the failure text (in any
# order: the scans run in parallel), then the failure text when there is one.
# The log quotes the message, so each backslash of the path shows doubled.
set(time_re "time=\"[0-9-]+T[0-9:]+(\\.[0-9]+)?(Z|[+-][0-9:]+)\"")
function(expect_log failure)
  native_path(input paths.txt)
  escape_backslashes(input "${input}")
  regex_literal(input "${input}")
  regex_literal(failure "${failure}")
  set(line "${time_re} level=info msg=\"Discovering missing revisions from ${input} with [0-9]+ workers\"\n")
  set(warnings "")
  foreach(w IN LISTS ARGN)
    regex_literal(w "${w}")
    string(APPEND warnings "${time_re} level=warning msg=\"${w}\"\n")
  endforeach()
  expect_match("standard error" "${err}" "^${line}${warnings}${failure}$")
endfunction()

function(expect_no_temporaries dir)
  file(GLOB_RECURSE left LIST_DIRECTORIES true "${dir}/*")
  list(FILTER left INCLUDE REGEX "/\\.corvane-[^/]*$")
  expect("temporary files in ${dir}" "${left}" "")
endfunction()

function(expect_revisions file)
  file(STRINGS "${file}" lines)
  list(SORT lines)
  expect("revisions in ${file}" "${lines}" "${all_revisions}")
  file(READ "${file}" text)
  expect_match("${file}" "${text}" "^[^\r]*\n$")
endfunction()

if(FLOW STREQUAL "publish")
  # The output's directory does not exist yet; it is made with its parents.
  discover(--paths paths.txt -o out/sub/revs.txt --workers 3)
  expect("exit status" "${status}" "0")
  native_path(shown out/sub/revs.txt)
  expect("standard output" "${out}" "Wrote 5 missing revisions to ${shown}\n")
  # The scan of the path that matches nothing exits 1 after its report; the
  # client's diagnostic for that path is harmless and logged as a warning.
  expect_log("" "Ignoring dv verify diagnostic: //depot/none/... - no such file(s).")
  expect_revisions("${WORK}/out/sub/revs.txt")
  expect_no_temporaries("${WORK}/out")

  # Many more workers than lines; the debug lines show every client command.
  discover(--paths paths.txt -o many.txt --workers 50 --debug)
  expect("exit status" "${status}" "0")
  expect_revisions("${WORK}/many.txt")
  string(REGEX MATCHALL "msg=\"Running: [^\n]*" running "${err}")
  list(SORT running)
  expect("debug lines" "${running}"
    "msg=\"Running: ${DVSIM} -p ${server} verify -q --only MISSING //depot/big/...\";msg=\"Running: ${DVSIM} -p ${server} verify -q --only MISSING //depot/main/...\";msg=\"Running: ${DVSIM} -p ${server} verify -q --only MISSING //depot/rel/... //depot/none/...\"")

  # An input of blank lines runs nothing and still writes an empty list.
  file(WRITE "${WORK}/blank.txt" "\n  \r\n")
  discover(--paths blank.txt -o empty.txt)
  expect("exit status" "${status}" "0")
  native_path(shown empty.txt)
  expect("standard output" "${out}" "Wrote 0 missing revisions to ${shown}\n")
  file(SIZE "${WORK}/empty.txt" size)
  expect("size of the empty list" "${size}" "0")

elseif(FLOW STREQUAL "refuse_and_replace")
  file(WRITE "${WORK}/revs.txt" "//depot/old#1\n")
  discover(--paths paths.txt -o revs.txt)
  expect("exit status" "${status}" "1")
  expect("standard output" "${out}" "")
  native_path(output revs.txt)
  escape_backslashes(output "${output}")
  expect_log("discover missing revisions: discovery output \"${output}\" already exists; use --replace to overwrite it\n")
  file(READ "${WORK}/revs.txt" kept)
  expect("kept output" "${kept}" "//depot/old#1\n")

  discover(--paths paths.txt -o revs.txt --replace)
  expect("exit status" "${status}" "0")
  expect_revisions("${WORK}/revs.txt")
  expect_no_temporaries("${WORK}")

elseif(FLOW STREQUAL "client_failure")
  # A replica that cannot be reached for one subtree fails the whole run; the
  # old output stays as it was. One worker scans the lines in order, so the
  # first line is recorded in the journal before the second fails.
  file(WRITE "${WORK}/revs.txt" "//depot/old#1\n")
  execute_process(COMMAND ${EMULATOR} "${DVSIM}" -p "${server}" fault add verify //depot/rel/... exit 2 "replica unreachable"
    RESULT_VARIABLE s OUTPUT_QUIET)
  expect("dvsim fault add" "${s}" "0")
  discover(--paths paths.txt -o revs.txt --replace --workers 1)
  expect("exit status" "${status}" "1")
  expect("standard output" "${out}" "")
  native_path(journal .revs.txt.corvane-journal)
  escape_backslashes(journal_quoted "${journal}")
  expect_log("discover missing revisions: dv verify -q --only MISSING //depot/rel/... //depot/none/...: exit status 2: replica unreachable; --resume continues from the discovery journal \"${journal_quoted}\", which records 1 of the path list's lines\n")
  file(READ "${WORK}/revs.txt" kept)
  expect("kept output" "${kept}" "//depot/old#1\n")
  expect_no_temporaries("${WORK}")
  if(NOT EXISTS "${WORK}/.revs.txt.corvane-journal")
    message(FATAL_ERROR "a failed run left no journal")
  endif()

  # With the replica back, --resume scans the lines not yet recorded and
  # publishes the revisions of all of them; the journal goes.
  execute_process(COMMAND ${EMULATOR} "${DVSIM}" -p "${server}" fault clear
    RESULT_VARIABLE s OUTPUT_QUIET)
  expect("dvsim fault clear" "${s}" "0")
  discover(--paths paths.txt -o revs.txt --replace --workers 1 --resume --debug)
  expect("exit status" "${status}" "0")
  native_path(shown revs.txt)
  expect("standard output" "${out}" "Wrote 5 missing revisions to ${shown}\n")
  escape_backslashes(journal_logged "${journal}")
  regex_literal(journal_logged "${journal_logged}")
  expect_match("standard error" "${err}" "level=info msg=\"Resuming discovery from ${journal_logged}, which records 1 of the path list's lines with 4 revisions\"\n")
  string(REGEX MATCHALL "verify -q --only MISSING [^\n\"]*" scanned "${err}")
  expect("scans of the resumed run" "${scanned}"
    "verify -q --only MISSING //depot/rel/... //depot/none/...;verify -q --only MISSING //depot/big/...")
  expect_revisions("${WORK}/revs.txt")
  expect_no_temporaries("${WORK}")
  if(EXISTS "${WORK}/.revs.txt.corvane-journal")
    message(FATAL_ERROR "a published run left its journal")
  endif()

elseif(FLOW STREQUAL "invalid_input")
  file(WRITE "${WORK}/bad-paths.txt" "//depot/main/...\n# //depot/rel/...\n")
  file(RENAME "${WORK}/bad-paths.txt" "${WORK}/paths.txt")
  discover(--paths paths.txt -o revs.txt)
  expect("exit status" "${status}" "1")
  expect("standard output" "${out}" "")
  expect_log("discover missing revisions: discovery input contains an invalid depot path: \"#\"\n")
  if(EXISTS "${WORK}/revs.txt")
    message(FATAL_ERROR "an output was written for an invalid input")
  endif()
  expect_no_temporaries("${WORK}")

else()
  message(FATAL_ERROR "no flow named ${FLOW}")
endif()

file(REMOVE_RECURSE "${WORK}")
