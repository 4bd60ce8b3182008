#!/usr/bin/env bash
# Sets up the machine, builds corvane and runs the whole test suite.
#
#   scripts/test.sh            all stages in order
#   scripts/test.sh build test only the stages named
#
# Each stage is a function stage_<name> listed in `stages`; a new kind of
# build (another toolchain, a sanitizer) is one more function and one more
# entry. The script stops at the first stage that fails, with its status.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

stage_setup() {
  corvane_setup
}

stage_configure() {
  corvane_configure
}

stage_build() {
  corvane_build
}

stage_test() {
  ctest --test-dir "$corvane_build_dir" --output-on-failure --parallel "$corvane_jobs" \
    --timeout 600 --no-tests=error
}

# The Windows build, cross-compiled with MinGW-w64 in WIN_BUILD_DIR (default
# build-win/), and its whole suite under Wine: the unit tests, dvsim's tests,
# the end-to-end tests with corvane.exe and dvsim.exe, and the reliability
# tests that need no Linux facility. The Wine prefix
# lives in the build directory and is made on first use; the Wine server is
# ended afterwards, also when a test failed.
stage_windows() {
  local win_build_dir=${WIN_BUILD_DIR:-$corvane_root/build-win}
  if ! command -v wine >/dev/null 2>&1; then
    echo "test.sh: wine is not installed (Debian packages wine and wine64)" >&2
    return 1
  fi
  local args=()
  if [[ ! -f $win_build_dir/CMakeCache.txt ]]; then
    args+=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$corvane_root/cmake/mingw-w64-x86_64.cmake")
  fi
  if [[ ${CI:-} == true ]]; then
    args+=(-DWARNINGS_AS_ERRORS=ON)
  fi
  cmake -S "$corvane_root" -B "$win_build_dir" "${args[@]}"
  cmake --build "$win_build_dir" --parallel "$corvane_jobs"
  # The prefix is made here, once, so that no test's time limit includes it.
  # Its Wine server then stays up for the whole run, and so do the services
  # Wine starts with its first program: started here with no output, not by
  # a test whose output pipe they would keep open, so that the test never
  # seems to end.
  local wine_run=("$corvane_root/cmake/wine-run.sh" "$win_build_dir/wineprefix" "$(command -v wine)")
  "${wine_run[@]}" cmd /c exit 0 </dev/null >/dev/null 2>&1
  (
    export WINEPREFIX="$win_build_dir/wineprefix"
    wineserver -k || true
    wineserver -w || true
    wineserver -p
  )
  "${wine_run[@]}" cmd /c exit 0 </dev/null >/dev/null 2>&1
  # A test that runs out of time under Wine is run once more, in case Wine
  # rather than the program stalled; a test that fails is not.
  local status=0
  ctest --test-dir "$win_build_dir" --output-on-failure --parallel "$corvane_jobs" \
    --timeout 600 --no-tests=error --repeat after-timeout:2 || status=$?
  WINEPREFIX="$win_build_dir/wineprefix" wineserver -k >/dev/null 2>&1 || true
  return "$status"
}

# The packages an administrator installs, built by CPack and checked for the
# files they must hold: the Debian package of the build, and the zip of the
# Windows cross build in WIN_BUILD_DIR (default build-win/, configured here
# when no earlier stage did).
stage_package() {
  corvane_build
  bash "$corvane_root/tests/admin/package_test.sh" deb "$corvane_build_dir"
  local win_build_dir=${WIN_BUILD_DIR:-$corvane_root/build-win}
  if [[ ! -f $win_build_dir/CMakeCache.txt ]]; then
    cmake -S "$corvane_root" -B "$win_build_dir" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$corvane_root/cmake/mingw-w64-x86_64.cmake"
  fi
  cmake --build "$win_build_dir" --parallel "$corvane_jobs" --target corvane
  bash "$corvane_root/tests/admin/package_test.sh" zip "$win_build_dir"
}

# Sanitizer builds use clang++-16, in build directories of their own beside
# the main one, at -O1 with line tables (enough for readable reports, cheaper
# to build than full debug information). Every sanitized process of a run,
# the tests' children included, writes any report to one directory; a report
# there fails the stage even when the process's own status was ignored.
corvane_sanitizer_cxx=${SANITIZER_CXX:-clang++-16}

corvane_sanitizer_configure() {
  local dir=$1
  shift
  local args=()
  if [[ ! -f $dir/CMakeCache.txt ]]; then
    args+=(-G Ninja)
  fi
  if [[ ${CI:-} == true ]]; then
    args+=(-DWARNINGS_AS_ERRORS=ON)
  fi
  CXX=$corvane_sanitizer_cxx cmake -S "$corvane_root" -B "$dir" "${args[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" "$@"
}

# corvane_sanitizer_env DIR: options of every sanitizer runtime, reports in DIR.
corvane_sanitizer_env() {
  local reports=$1
  rm -rf "$reports"
  mkdir -p "$reports"
  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}
  export ASAN_OPTIONS="log_exe_name=1:halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:log_path=$reports/asan"
  export UBSAN_OPTIONS="log_exe_name=1:halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
  export TSAN_OPTIONS="log_exe_name=1:halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"
}

# A process killed while LeakSanitizer checks it at its exit (a client that
# corvane kills at a deadline just as it ends) leaves only the line "Unable to
# get registers from thread N"; that is the kill, not a finding. Any other
# line is a report.
corvane_sanitizer_reports() {
  local reports=$1 found=0 f
  for f in "$reports"/*; do
    [[ -e $f ]] || continue
    if grep -qv 'Unable to get registers from thread' "$f"; then
      echo "sanitizer report $f:" >&2
      cat "$f" >&2
      found=1
    fi
  done
  return "$found"
}

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer. The
# same build carries libFuzzer's coverage, so the fuzz stage reuses it.
stage_asan() {
  local dir=${corvane_build_dir}-asan
  corvane_sanitizer_configure "$dir" -DENABLE_SANITIZER_ADDRESS=ON \
    -DENABLE_SANITIZER_UNDEFINED=ON -DENABLE_FUZZING=ON
  cmake --build "$dir" --parallel "$corvane_jobs"
  corvane_sanitizer_env "$dir/sanitizer-reports"
  local status=0
  ctest --test-dir "$dir" --output-on-failure --parallel "$corvane_jobs" --timeout 900 \
    --no-tests=error || status=$?
  corvane_sanitizer_reports "$dir/sanitizer-reports" || status=1
  return "$status"
}

# The tests labelled tsan under ThreadSanitizer: every unit test (the
# cancellation handles, the process runner, the worker pool and the phases
# against the client played in process) and the reliability tests but the
# kill tests, whose corvane runs its phases with many workers against clients
# that hang, fail and die. The label, not a list of names, picks them, so a
# renamed suite stays in.
stage_tsan() {
  local dir=${corvane_build_dir}-tsan
  corvane_sanitizer_configure "$dir" -DENABLE_SANITIZER_THREAD=ON
  local targets=(corvane_unit_tests corvane_testchild corvane dvsim)
  if [[ -f $corvane_root/tests/reliability/CMakeLists.txt ]]; then
    targets+=(corvane_reliability_tests)
  fi
  cmake --build "$dir" --parallel "$corvane_jobs" --target "${targets[@]}"
  corvane_sanitizer_env "$dir/sanitizer-reports"
  local status=0
  ctest --test-dir "$dir" -L '^tsan$' --output-on-failure --parallel "$corvane_jobs" \
    --timeout 900 --no-tests=error || status=$?
  corvane_sanitizer_reports "$dir/sanitizer-reports" || status=1
  return "$status"
}

# Each fuzz target for a short fixed time (FUZZ_SECONDS, 15 by default) on
# the sanitized build of stage_asan; scripts/fuzz.sh runs them for longer.
stage_fuzz() {
  FUZZ_BUILD_DIR=${corvane_build_dir}-asan bash "$corvane_root/scripts/fuzz.sh" all \
    "${FUZZ_SECONDS:-15}"
}

stages=(setup configure build test windows package asan tsan fuzz)

selected=("$@")
if ((${#selected[@]} == 0)); then
  selected=("${stages[@]}")
fi
for s in "${selected[@]}"; do
  if ! declare -F "stage_$s" >/dev/null; then
    echo "test.sh: no stage named $s (stages: ${stages[*]})" >&2
    exit 2
  fi
done
for s in "${selected[@]}"; do
  corvane_stage "$s"
  "stage_$s"
done
