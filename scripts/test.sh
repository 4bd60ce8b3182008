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
# build-win/), and its whole suite under Wine: the unit tests, dvsim's tests
# and the end-to-end tests with corvane.exe and dvsim.exe. The Wine prefix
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
  "$corvane_root/cmake/wine-run.sh" "$win_build_dir/wineprefix" "$(command -v wine)" \
    cmd /c exit 0 </dev/null >/dev/null
  local status=0
  ctest --test-dir "$win_build_dir" --output-on-failure --parallel "$corvane_jobs" \
    --timeout 600 --no-tests=error || status=$?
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

stages=(setup configure build test windows package)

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
