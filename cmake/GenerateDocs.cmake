# Writes the manual page and the completion scripts by running the built
# corvane (through EMULATOR when cross compiling), and the manual page
# compressed as Debian installs it (gzip -9n: no name or time stamp inside,
# so the same page always gives the same bytes):
#   cmake -DPROGRAM=path/to/corvane [-DEMULATOR=...] -DOUT=dir -P GenerateDocs.cmake
# Each file is written beside its final name and renamed, so a failed run
# leaves no half-written file for the next build to take as done.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY "${OUT}")
foreach(job "--help-man=corvane.1" "--completion-script-bash=corvane.bash"
            "--completion-script-zsh=_corvane")
  string(REPLACE "=" ";" job "${job}")
  list(GET job 0 flag)
  list(GET job 1 name)
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" ${flag}
    OUTPUT_FILE "${OUT}/${name}.part"
    ERROR_VARIABLE err
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${OUT}/${name}.part")
    message(FATAL_ERROR "${PROGRAM} ${flag} failed (${status}): ${err}")
  endif()
  file(RENAME "${OUT}/${name}.part" "${OUT}/${name}")
endforeach()

find_program(GZIP_PROGRAM gzip REQUIRED)
execute_process(COMMAND "${GZIP_PROGRAM}" -9 -n -c "${OUT}/corvane.1"
  OUTPUT_FILE "${OUT}/corvane.1.gz.part"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}/corvane.1.gz.part")
  message(FATAL_ERROR "gzip ${OUT}/corvane.1 failed (${status})")
endif()
file(RENAME "${OUT}/corvane.1.gz.part" "${OUT}/corvane.1.gz")
