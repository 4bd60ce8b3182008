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

stages=(setup configure build test)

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
