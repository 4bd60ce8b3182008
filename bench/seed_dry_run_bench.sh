#!/bin/sh
# The whole seed command in a dry run over a 10-million-line revision list in
# batches of 10000, against one sequential read of the same file (`wc -l`),
# both on a tmpfs, where the flush of each checkpoint costs next to nothing;
# the same run with its checkpoint on a disk, to show what the flushes add;
# and the peak memory of dry runs over 1 and 10 million lines.
#
# Usage: bench/seed_dry_run_bench.sh [build directory]
# (best configured as Release). The list goes to $CORVANE_BENCH_DIR (default
# /dev/shm), the disk checkpoint to $CORVANE_BENCH_DISK_DIR (default the build
# directory). Each time is the best of several runs.
set -eu
build=${1:-build}
corvane="$build/src/corvane"
dir=${CORVANE_BENCH_DIR:-/dev/shm}
disk=${CORVANE_BENCH_DISK_DIR:-$build}
list="$dir/corvane-bench-seed-$$.txt"
small="$dir/corvane-bench-seed-small-$$.txt"
tmpfs_cp="$dir/corvane-bench-seed-$$.json"
disk_cp="$disk/corvane-bench-seed-$$.json"
trap 'rm -f "$list" "$small" "$tmpfs_cp" "$disk_cp"' EXIT INT TERM

lines() {
  awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++)
    printf "//depot/main/src/module%03d/file%07d.c#%d\n", i % 997, i, i % 9 + 1 }'
}
lines 10000000 >"$list"
lines 1000000 >"$small"

# best_ms RUNS COMMAND...: the shortest wall time of the runs, in milliseconds.
best_ms() {
  runs=$1
  shift
  best=
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

seed_dry() {
  "$corvane" seed --input "$1" --dry-run --batch-size 10000 --checkpoint "$2"
}

wc_ms=$(best_ms 5 wc -l "$list")
tmpfs_ms=$(best_ms 5 seed_dry "$list" "$tmpfs_cp")
disk_ms=$(best_ms 3 seed_dry "$list" "$disk_cp")
echo "wc -l, 10M lines:                       $wc_ms ms"
echo "seed --dry-run, checkpoint on tmpfs:    $tmpfs_ms ms"
echo "seed --dry-run, checkpoint on $disk: $disk_ms ms"
awk -v w="$wc_ms" -v t="$tmpfs_ms" -v d="$disk_ms" 'BEGIN {
  printf "dry run / wc -l (tmpfs): %.2fx\n", t / w
  printf "flushes on disk add %d ms over 1001 checkpoint writes: %.2f ms each\n", d - t, (d - t) / 1001
}'

if [ -x /usr/bin/time ]; then
  peak() { /usr/bin/time -f %M "$corvane" seed --input "$1" --dry-run --checkpoint "$tmpfs_cp" 2>&1 >/dev/null | tail -1; }
  small_kb=$(peak "$small")
  large_kb=$(peak "$list")
  echo "peak memory: 1M lines $small_kb KiB, 10M lines $large_kb KiB"
  awk -v s="$small_kb" -v l="$large_kb" 'BEGIN { printf "peak memory 10M / 1M: %.2fx\n", l / s }'
else
  echo "peak memory: /usr/bin/time not installed, skipped"
fi
