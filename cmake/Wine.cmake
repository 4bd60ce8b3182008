# Tests of a Windows cross build run under Wine when the toolchain file found
# it: every start goes through cmake/wine-run.sh, with a Wine prefix of the
# build directory's own (so nothing outside it is touched) and Wine's
# diagnostics off. scripts/test.sh ends the Wine server after the tests.
if(NOT CMAKE_CROSSCOMPILING OR NOT WINE_PROGRAM)
  return()
endif()
set(CORVANE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
  "Wine prefix the Windows tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh" "${CORVANE_WINEPREFIX}" "${WINE_PROGRAM}")
