# The main job end to end on a small simulated server that answers in the real
# client's shapes (dvsim's defaults: problem reports on standard error in the
# long form with a digest and exit status 1, sizes such as "43.7G bytes"):
# paths, then discover, then seed (throttled by the simulated pull queue),
# then a second discovery that finds nothing because every missing or bad
# archive was transferred.
#   cmake -DCORVANE=... -DDVSIM=... -DWORK=... [-DEMULATOR=...] -P main_job.cmake
# Under an emulator every step runs through it.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(step expect_rc)
  execute_process(COMMAND ${EMULATOR} ${ARGN} WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL "${expect_rc}")
    message(FATAL_ERROR "${ARGN}\nexit ${rc}, wanted ${expect_rc}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
  set(step_out "${out}" PARENT_SCOPE)
  set(step_err "${err}" PARENT_SCOPE)
endfunction()

function(expect_match text regex what)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${what}: wanted a match of ${regex} in:\n${text}")
  endif()
endfunction()

# 20,000 revisions in two local depots and a stream depot; sizing the big depot
# root (4,444 files at 1 ms each) takes longer than the 2 s path timeout, so it
# is split. Every other sizing takes at most 1.1 s, which leaves room for
# starting the client on a loaded machine or under Wine. A transfer takes
# 20 ms, so a batch of 300 keeps the pull queue above the threshold for about
# a second, however long the next client takes to start. Some depot,
# directory, stream and file names hold blanks and non-ASCII letters
# ("dépôt 2", "art assets", "dév 1", "read me3.c"), as real servers' do.
step(0 "${DVSIM}" init server --revisions 20000 --missing 0.04 --bad 0.01 --seed 7
  --local-depots 2 --depot-weights 4,1 --stream-depots 1 --streams 6 --stream-depth 2
  --odd-names
  --set sizes.us-per-file=1000 --set pull.concurrency=4 --set pull.ms-per-transfer=20)
set(client --dvbin "${DVSIM}" --dvport server)

step(0 "${CORVANE}" paths -o paths.txt ${client} --path-timeout 2s --max-stream-files 2000)
expect_match("${step_out}" "^Wrote [0-9]+ depot paths to paths.txt\n$" "paths result line")
file(STRINGS "${WORK}/paths.txt" path_lines ENCODING UTF-8)
list(LENGTH path_lines path_count)
if(path_count LESS 4)
  message(FATAL_ERROR "the big depot was not split:\n${path_lines}")
endif()
# A spec with a blank in it is a quoted field.
set(spec_re "(//[^ \"]+|\"//[^\"]+)/")
foreach(line IN LISTS path_lines)
  expect_match("${line}" "^${spec_re}(\\.\\.\\.|\\*)\"?( ${spec_re}\\.\\.\\.\"?)*$" "path list line")
endforeach()
if(NOT path_lines MATCHES "\"//dépôt 2/")
  message(FATAL_ERROR "no quoted spec of the depot named with a blank:\n${path_lines}")
endif()

step(0 "${CORVANE}" discover --paths paths.txt -o revs.txt ${client})
expect_match("${step_out}" "^Wrote ([0-9]+) missing revisions to .*revs.txt\n$" "discover result line")
string(REGEX MATCH "^Wrote ([0-9]+)" _ "${step_out}")
set(found "${CMAKE_MATCH_1}")
if(found LESS 500)
  message(FATAL_ERROR "discovery found only ${found} revisions")
endif()
# Every missing or bad revision of the model, whatever the path specs.
step(0 "${DVSIM}" -p server info)
# Matched here: a function's CMAKE_MATCH_1 stays in the function.
if(NOT step_out MATCHES "Missing or bad in the model: ([0-9,]+)")
  message(FATAL_ERROR "dvsim info without the count:\n${step_out}")
endif()
string(REPLACE "," "" in_model "${CMAKE_MATCH_1}")
if(NOT found EQUAL in_model)
  message(FATAL_ERROR "discovery found ${found} revisions, the model has ${in_model}")
endif()
file(STRINGS "${WORK}/revs.txt" revisions ENCODING UTF-8)
foreach(odd "art assets/" "dépôt 2/" "/dév " "read me")
  set(with "${revisions}")
  list(FILTER with INCLUDE REGEX "${odd}")
  if(NOT with)
    message(FATAL_ERROR "no revision found under a name with \"${odd}\"")
  endif()
endforeach()

step(0 "${CORVANE}" seed --input revs.txt --batch-size 300 --max-pull-queue 100
  --poll-interval 50ms ${client})
expect_match("${step_err}" "Pull queue size [0-9]+ exceeds threshold 100; waiting 50ms" "throttle")
file(READ "${WORK}/revs.txt.corvane.json" checkpoint)
expect_match("${checkpoint}" "\"processed\": ${found},\n" "checkpoint processed")
if(checkpoint MATCHES "\"completed_at\": \"0001-01-01T00:00:00Z\"")
  message(FATAL_ERROR "the seed run did not complete:\n${checkpoint}")
endif()

# The last wait ended with the queue at or below the threshold; let it drain.
foreach(attempt RANGE 100)
  step(0 "${DVSIM}" -p server pull -lsh)
  if(step_out MATCHES "/0 total,")
    break()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.1)
endforeach()
step(0 "${CORVANE}" discover --paths paths.txt -o revs-after.txt ${client})
expect_match("${step_out}" "^Wrote 0 missing revisions to " "second discovery")
file(SIZE "${WORK}/revs-after.txt" after_size)
if(NOT after_size EQUAL 0)
  message(FATAL_ERROR "revisions still missing after seeding")
endif()
