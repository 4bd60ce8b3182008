#!/usr/bin/env bash
# Runs libFuzzer targets for a fixed time each, with AddressSanitizer and
# UndefinedBehaviorSanitizer, starting from the seed corpus in fuzz/corpus/.
#
#   scripts/fuzz.sh                   every target, 15 s each
#   scripts/fuzz.sh TARGET SECONDS    one target (args, depots, ...) for longer
#   scripts/fuzz.sh all SECONDS       every target, SECONDS each
#
# Builds in FUZZ_BUILD_DIR (default build-fuzz/) with clang++-16 unless that
# directory is already configured. New inputs go to a scratch corpus under
# the build directory, never into the repository; an input that fails is
# kept as <build>/fuzz-artifacts/<target>/crash-* (add it to
# fuzz/corpus/<target>/ together with the fix). Runs JOBS targets at once,
# prints the executions of every target and fails when any found a failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=${FUZZ_BUILD_DIR:-$corvane_root/build-fuzz}
targets=(args depots dirs sizes verify pull_queue revisions path_list checkpoint journal patterns)
which=${1:-all}
seconds=${2:-15}
if [[ $which != all ]]; then
  targets=("$which")
fi

if [[ ! -f $build/CMakeCache.txt ]]; then
  CXX=${FUZZ_CXX:-clang++-16} cmake -S "$corvane_root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DENABLE_SANITIZER_ADDRESS=ON -DENABLE_SANITIZER_UNDEFINED=ON -DENABLE_FUZZING=ON
fi
cmake --build "$build" --parallel "$corvane_jobs" --target "${targets[@]/%/_fuzz}"

export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# fuzz_one TARGET: runs one target; its status file says how it ended.
fuzz_one() {
  local t=$1
  local work=$build/fuzz-work/$t
  mkdir -p "$work" "$build/fuzz-artifacts/$t"
  # -timeout: an input that takes 10 s is a hang; -rss_limit_mb: 2 GiB.
  local status=0
  "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t/" \
    "$work" "$corvane_root/fuzz/corpus/$t" >"$work.log" 2>&1 || status=$?
  echo "$status" >"$work.status"
}

# As many targets at once as there are jobs (each is one process).
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= corvane_jobs)); do
    wait -n || true
  done
  fuzz_one "$t" &
done
wait

failed=()
summary=""
for t in "${targets[@]}"; do
  log=$build/fuzz-work/$t.log
  status=$(cat "$build/fuzz-work/$t.status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  line=$(printf '%-12s %10s executions in %ss' "$t" "${runs:-?}" "$seconds")
  if ((status != 0)); then
    line+="  FAILED (status $status; log $log)"
    failed+=("$t")
    tail -n 40 "$log" >&2
  fi
  summary+="$line"$'\n'
done
printf 'fuzz summary:\n%s' "$summary"
if ((${#failed[@]} > 0)); then
  echo "fuzz: failures in ${failed[*]}; inputs in $build/fuzz-artifacts/" >&2
  exit 1
fi
