# How the program under test names the paths below WORK: as they are on a
# POSIX host; under Wine (EMULATOR set) the Windows form of the Unix path that
# winepath gives, with a drive letter and backslashes; on a Windows host the
# native form of CMake's path.
if(EMULATOR)
  execute_process(COMMAND ${EMULATOR} winepath -w "${WORK}"
    OUTPUT_VARIABLE native_work OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR native_work STREQUAL "")
    message(FATAL_ERROR "winepath -w ${WORK} failed: ${rc}")
  endif()
elseif(CMAKE_HOST_WIN32)
  file(TO_NATIVE_PATH "${WORK}" native_work)
else()
  set(native_work "${WORK}")
endif()
if(native_work MATCHES "\\\\")
  set(native_separator "\\")
else()
  set(native_separator "/")
endif()

# native_path(<out> <path below WORK with / separators>)
function(native_path out relative)
  string(REPLACE "/" "${native_separator}" relative "${relative}")
  set(${out} "${native_work}${native_separator}${relative}" PARENT_SCOPE)
endfunction()

# Each backslash doubled, as a quoted text shows it (%q, a quoted log message).
function(escape_backslashes out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The text as a regular expression that matches exactly it.
function(regex_literal out text)
  string(REGEX REPLACE "([][+.*()^$?|{}\\\\])" "\\\\\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
