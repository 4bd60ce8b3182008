#!/bin/sh
# Runs read_batch_bench with repetitions in random order (the best of each is
# compared), and times `wc -l` on a list of the same form for reference.
# Usage: bench/read_batch_bench.sh [build directory [benchmark flags...]]
# (the build configured with -DENABLE_BENCHMARKS=ON, best as Release).
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
bench="$build/bench/read_batch_bench"
dir=${CORVANE_BENCH_DIR:-/dev/shm}
list="$dir/corvane-bench-wc-$$.txt"
trap 'rm -f "$list"' EXIT INT TERM

awk 'BEGIN { for (i = 0; i < 10000000; i++)
  printf "//depot/main/src/module%03d/file%07d.c#%d\n", i % 997, i, i % 9 + 1 }' >"$list"
best=
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  wc -l "$list" >/dev/null
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
rm -f "$list"

out=$("$bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_color=false "$@" 2>&1 | tee /dev/stderr | grep -E 'ratio|batches|checkpoint write')
echo "$out"
echo "wc -l: $best ms"
echo "$out" | awk -v wc="$best" '/^readBatch over the whole file/ {
  printf "readBatch over the whole file / wc -l: %.2fx\n", $6 / wc }'
