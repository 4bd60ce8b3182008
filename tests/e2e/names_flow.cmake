# End-to-end flows with the names and files real servers and hosts give:
#   cmake -DCORVANE=... -DDVSIM=... -DDATA=tests/data -DWORK=dir -DFLOW=name
#         [-DEMULATOR=...] -P names_flow.cmake
# FLOW is one of:
#   round_trip  paths, discover, seed and a second discover on a server whose
#               directories and files have blanks, quotes and non-ASCII
#               names, whose stream depth is listed as //NAME/N and whose
#               stream names hold a file count of their own
#   encodings   lists and argument files with a UTF-8 byte-order mark, in
#               UTF-16, and with a NUL byte
#   unc         (under Wine) the lists, the output and the checkpoint on a
#               UNC share, a \\?\ path, and --resume with another letter case
#   streams     paths and discover over STREAMS small streams (-DSTREAMS=N):
#               every packed line fits the bound
# Every setting of dvsim the flow relies on is given, not taken as default.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/native_paths.cmake")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(server "${WORK}/server")

function(run)
  execute_process(COMMAND ${EMULATOR} ${ARGN} WORKING_DIRECTORY "${WORK}"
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

# The program's exit status, with its standard error when it is not the one wanted.
function(expect_status want)
  if(NOT "${status}" STREQUAL "${want}")
    message(FATAL_ERROR "exit status ${status}, wanted ${want}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endfunction()

function(make_server model)
  file(WRITE "${WORK}/model.txt" "${model}")
  run("${DVSIM}" init "${server}" --from "${WORK}/model.txt")
  expect_status(0)
endfunction()

# The sorted lines of a file, as a list. A ";" in a line would split it; no
# name here has one.
function(sorted_lines out file)
  file(STRINGS "${file}" lines ENCODING UTF-8)
  list(SORT lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

set(client --dvbin "${DVSIM}" -p "${server}")
# The client's real shapes: reports on standard error in the long form, status
# 1 after any report, the depot spec's keys in the tagged listing.
set(real_client [[
set depots.keys depot
set verify.format long
set verify.stream stderr
set verify.exit-on-report yes
set transfer.stream stderr
set transfer.exit-on-report yes
set sizes.commas no
set sizes.us-per-file 0
set noise.lines 0
set crlf no
set pull.ms-per-transfer 1
set pull.concurrency 100
]])

if(FLOW STREQUAL "round_trip")
  # Each stream of "releases" holds 5 files: sampling both gives an estimate
  # of 5 and two lines under --max-stream-files 9, where a count read from the
  # name (2 and 3) would give one line.
  set(model "${real_client}")
  string(APPEND model [[
depot depot local
depot releases stream depth=//releases/1
"//depot/top file.c" missing deleted
"//depot/dir one/a b.c" ok missing
"//depot/dir one/sub dir/x.c" bad
"//depot/say \"hi\"/q.txt" missing
"//depot/back\\slash/b.c" ok
"//depot/caf\xc3\xa9 \xce\xbb/\xc3\xa9t\xc3\xa9 \xe2\x80\x94 1.txt" ok missing
//depot/plain/p.c missing
]])
  foreach(i RANGE 4)
    set(state ok)
    if(i EQUAL 0)
      set(state missing)
    endif()
    string(APPEND model "\"//releases/Release 2 files/f${i}.c\" ok\n")
    string(APPEND model "\"//releases/Release 3 files/g ${i}.c\" ${state}\n")
  endforeach()
  make_server("${model}")
  # Only the first sizing of the depot root hangs, so the depot is split
  # once; the limit leaves every other sizing room for a slow client start
  # (under Wine, on a loaded machine), which would split its directory too.
  # The root's own file is deleted at its head, so a sizing of //depot/*
  # finds nothing, yet its first revision is missing and must be found.
  run("${DVSIM}" -p "${server}" fault add sizes //depot/... hang times=1)
  expect_status(0)

  run("${CORVANE}" paths -o paths.txt ${client} --path-timeout 5s --max-stream-files 9)
  expect_status(0)
  expect("paths result line" "${out}" "Wrote 8 depot paths to paths.txt\n")
  file(READ "${WORK}/paths.txt" paths)
  expect("depot path list" "${paths}" [[
//depot/*
//depot/back\slash/...
"//depot/café λ/..."
"//depot/dir one/..."
//depot/plain/...
"//depot/say \"hi\"/..."
"//releases/Release 2 files/..."
"//releases/Release 3 files/..."
]])

  run("${CORVANE}" discover --paths paths.txt -o revs.txt ${client} --workers 3)
  expect_status(0)
  expect_match("discover result line" "${out}" "^Wrote 7 missing revisions to .*revs.txt\n$")
  sorted_lines(found "${WORK}/revs.txt")
  expect("revision list" "${found}"
    "//depot/café λ/été — 1.txt#2;//depot/dir one/a b.c#2;//depot/dir one/sub dir/x.c#1;//depot/plain/p.c#1;//depot/say \"hi\"/q.txt#1;//depot/top file.c#1;//releases/Release 3 files/g 0.c#1")

  # The combined mode reads the list the same way.
  run("${CORVANE}" --input combined.txt --discover-input paths.txt --discover-only ${client})
  expect_status(0)
  sorted_lines(combined "${WORK}/combined.txt")
  expect("revision list of the combined mode" "${combined}" "${found}")

  # Each line reaches the client whole through the batch file: every revision
  # is transferred, so a second discovery finds nothing.
  run("${CORVANE}" seed --input revs.txt --batch-size 3 --poll-interval 50ms ${client})
  expect_status(0)
  file(READ "${WORK}/revs.txt.corvane.json" checkpoint)
  expect_match("checkpoint" "${checkpoint}" "\"processed\": 7,\n")
  foreach(attempt RANGE 100)
    run("${DVSIM}" -p "${server}" pull -lsh)
    if(out MATCHES "/0 total,")
      break()
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.1)
  endforeach()
  run("${CORVANE}" discover --paths paths.txt -o after.txt ${client})
  expect_status(0)
  expect_match("second discovery" "${out}" "^Wrote 0 missing revisions to ")

  # A directory without subdirectories that cannot be sized in time is
  # replaced by BASE/* when that sizes in time with files. A sizing of it that
  # exits 0 with neither a count nor the client's " - no such file(s)." hides
  # how many files it holds: the run fails instead of leaving them out.
  set(flat "${WORK}/flat")
  file(WRITE "${WORK}/flat.txt" "${real_client}depot flat local\n\"//flat/only file.c\" ok\n")
  run("${DVSIM}" init "${flat}" --from "${WORK}/flat.txt")
  expect_status(0)
  run("${DVSIM}" -p "${flat}" fault add sizes //flat/... hang times=1)
  expect_status(0)
  run("${DVSIM}" -p "${flat}" fault add sizes "//flat/*" exit 0 "No such file(s).")
  expect_status(0)
  run("${CORVANE}" paths -o paths-2.txt --dvbin "${DVSIM}" -p "${flat}" --path-timeout 5s)
  expect_status(1)
  # Before it, the warning of the listing that found no subdirectory.
  expect_match("failure" "${err}"
    "\ngenerate depot paths: could not parse file count from dv sizes output for \"//flat/\\*\"\n$")
  if(EXISTS "${WORK}/paths-2.txt")
    message(FATAL_ERROR "a path list was written by a failed run")
  endif()

elseif(FLOW STREQUAL "encodings")
  make_server("${real_client}depot depot local\n//depot/plain/p.c missing\n\"//depot/dir one/a b.c\" ok missing\n")
  set(e2e "${DATA}/e2e")

  # Saved by Notepad: a byte-order mark, CR LF.
  run("${CORVANE}" discover --paths "${e2e}/bom-paths.txt" -o revs.txt ${client})
  expect_status(0)
  file(READ "${WORK}/revs.txt" revs)
  expect("revisions from a marked path list" "${revs}" "//depot/plain/p.c#1\n")
  run("${CORVANE}" seed @${e2e}/bom-args.txt --input "${e2e}/bom-revs.txt")
  expect_status(0)
  file(READ "${WORK}/cp.json" checkpoint)
  file(SIZE "${e2e}/bom-revs.txt" size)
  expect_match("checkpoint of a marked list" "${checkpoint}"
    "\"offset\": ${size},\n  \"lines_read\": 2,\n  \"processed\": 2,")

  # UTF-16 is refused by name, whatever reads it.
  set(utf16 "is UTF-16 text \\(it begins with a UTF-16 byte-order mark\\); save it as UTF-8\n$")
  run("${CORVANE}" discover --paths "${e2e}/utf16-paths.txt" -o utf16.txt ${client})
  expect_status(1)
  expect_match("UTF-16 path list" "${err}" "\ndiscover missing revisions: discovery input ${utf16}")
  # The checkpoint, and with it its lock file, stays in the work directory.
  run("${CORVANE}" seed --input "${e2e}/utf16-paths.txt" --dry-run --checkpoint utf16.json)
  expect_status(1)
  expect_match("UTF-16 revision list" "${err}" "(^|\n)input \"[^\n]*utf16-paths.txt\" ${utf16}")
  run("${CORVANE}" seed "@${e2e}/utf16-paths.txt")
  expect_status(1)
  expect_match("UTF-16 argument file" "${err}"
    "^failed to read arguments from \"[^\n]*utf16-paths.txt\": the file ${utf16}")

  # A NUL would cut the depot path short when the client starts: refused with its
  # line number, here before any client ran.
  run("${CORVANE}" discover --paths "${e2e}/nul-paths.txt" -o with-nul.txt ${client} --debug)
  expect_status(1)
  expect_match("NUL in the path list" "${err}"
    "\ndiscover missing revisions: discovery input line 2 contains a NUL byte: \"//depot/a\\\\x00b/\\.\\.\\.\"\n$")
  if(err MATCHES "Running: ")
    message(FATAL_ERROR "a client ran for a path list with a NUL:\n${err}")
  endif()
  foreach(file utf16.txt with-nul.txt)
    if(EXISTS "${WORK}/${file}")
      message(FATAL_ERROR "${file} was written by a failed run")
    endif()
  endforeach()

elseif(FLOW STREQUAL "unc")
  # Wine maps \\HOST\SHARE to dosdevices/unc/HOST/SHARE in its prefix, the
  # second word of the emulator's command (wine-run.sh PREFIX WINE).
  list(GET EMULATOR 1 prefix)
  # A run that failed left its share behind; no other test maps any.
  file(GLOB stale "${prefix}/dosdevices/unc/corvane-*")
  foreach(old IN LISTS stale)
    file(REMOVE_RECURSE "${old}")
  endforeach()
  string(RANDOM LENGTH 8 ALPHABET "abcdefghijklmnopqrstuvwxyz" host)
  set(host "corvane-${host}")
  file(MAKE_DIRECTORY "${WORK}/share" "${prefix}/dosdevices/unc/${host}")
  file(CREATE_LINK "${WORK}/share" "${prefix}/dosdevices/unc/${host}/lists" SYMBOLIC)
  set(share "\\\\${host}\\lists")
  make_server("${real_client}depot depot local\n//depot/plain/p.c missing\n\"//depot/dir one/a b.c\" ok missing\n")

  run("${CORVANE}" paths -o "${share}\\paths.txt" ${client})
  expect_status(0)
  expect("paths result line" "${out}" "Wrote 1 depot paths to ${share}\\paths.txt\n")
  file(READ "${WORK}/share/paths.txt" paths)
  expect("depot path list on the share" "${paths}" "//depot/...\n")

  # The output's directory does not exist yet: made on the share.
  run("${CORVANE}" discover --paths "${share}\\paths.txt" -o "${share}\\out\\revs.txt" ${client})
  expect_status(0)
  expect("discover result line" "${out}" "Wrote 2 missing revisions to ${share}\\out\\revs.txt\n")
  sorted_lines(found "${WORK}/share/out/revs.txt")
  expect("revisions on the share" "${found}" "//depot/dir one/a b.c#2;//depot/plain/p.c#1")

  # A root local device path reaches the file system as it is.
  native_path(verbatim verbatim/revs.txt)
  set(verbatim "\\\\?\\${verbatim}")
  run("${CORVANE}" discover --paths "${share}\\paths.txt" -o "${verbatim}" ${client})
  expect_status(0)
  expect("discover result line" "${out}" "Wrote 2 missing revisions to ${verbatim}\n")
  if(NOT EXISTS "${WORK}/verbatim/revs.txt")
    message(FATAL_ERROR "nothing written at ${verbatim}")
  endif()

  # The checkpoint beside the input on the share, then a resume that names the
  # input with other letter cases, as cmd does (z:\ for Z:\); a path that
  # differs otherwise is another input.
  file(COPY_FILE "${WORK}/share/out/revs.txt" "${WORK}/local.txt")
  native_path(local local.txt)
  string(SUBSTRING "${local}" 0 1 drive)
  string(SUBSTRING "${local}" 1 -1 rest)
  string(TOLOWER "${drive}" drive)
  string(TOUPPER "${rest}" rest)
  foreach(input "${share}\\out\\revs.txt" "${local}")
    run("${CORVANE}" seed --input "${input}" --checkpoint cp.json --dry-run --batch-size 1
      --max-batches 1)
    expect_status(0)
    file(READ "${WORK}/cp.json" checkpoint)
    string(REPLACE "\\" "\\\\" stored "${input}")
    string(FIND "${checkpoint}" "\"input\": \"${stored}\"" at)
    if(at LESS 0)
      message(FATAL_ERROR "checkpoint without the input ${input}:\n${checkpoint}")
    endif()
    if(input STREQUAL local)
      set(again "${drive}${rest}")
    else()
      string(REPLACE "out\\revs.txt" "OUT\\Revs.TXT" again "${input}")
    endif()
    run("${CORVANE}" seed --input "${again}" --checkpoint cp.json --resume --dry-run --batch-size 1)
    expect_status(0)
    file(READ "${WORK}/cp.json" checkpoint)
    expect_match("resumed checkpoint" "${checkpoint}" "\"processed\": 2,\n  \"batches\": 2,")
  endforeach()
  run("${CORVANE}" seed --input "${share}\\out\\revs.txt" --checkpoint cp.json --resume --dry-run)
  expect_status(1)
  expect_match("another input" "${err}" "checkpoint input \"[^\n]*local.txt\" does not match \"")
  file(REMOVE_RECURSE "${prefix}/dosdevices/unc/${host}")

elseif(FLOW STREQUAL "streams")
  # Small streams: the estimate alone would put them all on one line.
  run("${DVSIM}" init "${server}" --revisions ${STREAMS} --missing 0.01 --stream-depots 1
    --streams ${STREAMS} --stream-depth 1 --local-depots 0 --no-other-depots
    --set depots.keys=depot --set verify.format=long --set verify.stream=stderr
    --set verify.exit-on-report=yes --set noise.lines=0 --set crlf=no)
  expect_status(0)
  run("${CORVANE}" paths -o paths.txt ${client})
  expect_status(0)
  expect_match("paths result line" "${out}" "^Wrote [0-9]+ depot paths to paths.txt\n$")
  string(REGEX MATCH "^Wrote ([0-9]+)" _ "${out}")
  set(lines "${CMAKE_MATCH_1}")
  # Each line: specs joined by single blanks, at most 30,000 bytes. Lines
  # are read whole: file(STRINGS) would cut them at its own limit.
  file(READ "${WORK}/paths.txt" text)
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(longest 0)
  set(specs 0)
  foreach(line IN LISTS text)
    string(LENGTH "${line}" length)
    if(length GREATER 30000)
      message(FATAL_ERROR "a packed line of ${length} bytes")
    endif()
    if(length GREATER longest)
      set(longest ${length})
    endif()
    string(REGEX MATCHALL "//streams/[^ ]+/\\.\\.\\." line_specs "${line}")
    list(LENGTH line_specs n)
    math(EXPR specs "${specs} + ${n}")
  endforeach()
  expect("streams in the path list" "${specs}" "${STREAMS}")
  message(STATUS "${STREAMS} streams: ${lines} lines, the longest ${longest} bytes")
  if(STREAMS GREATER_EQUAL 3000 AND lines LESS 2)
    message(FATAL_ERROR "${STREAMS} streams packed into ${lines} line")
  endif()

  run("${CORVANE}" discover --paths paths.txt -o revs.txt ${client})
  expect_status(0)
  string(REGEX MATCH "^Wrote ([0-9]+)" _ "${out}")
  set(found "${CMAKE_MATCH_1}")
  run("${DVSIM}" -p "${server}" info)
  # Matched here, not in a function, whose CMAKE_MATCH_1 would stay its own.
  if(NOT out MATCHES "Missing or bad in the model: ([0-9,]+)")
    message(FATAL_ERROR "dvsim info without the count:\n${out}")
  endif()
  string(REPLACE "," "" in_model "${CMAKE_MATCH_1}")
  expect("revisions found" "${found}" "${in_model}")

else()
  message(FATAL_ERROR "no flow named ${FLOW}")
endif()

file(REMOVE_RECURSE "${WORK}")
