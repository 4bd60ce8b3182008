#!/bin/bash
# Whole-program benchmarks of `corvane discover`, printed as ratios:
#
#   scan      one scan over a client that prints a large verify report
#             (millions of lines: mostly MISSING, some BAD, a few diagnostics)
#             against the pipeline a user would write, `client | grep -oiE ...
#             | sed ...`, which yields the same revisions (checked), and against
#             the bare cost of moving the report through one pipe,
#             `cat FILE | cat > /dev/null`.
#   parallel  10 workers over a path list of a few hundred lines against dvsim,
#             against `xargs -P 10` running the same verify commands into
#             files that are then concatenated; CPU time of corvane itself
#             beside that of the clients.
#   memory    peak resident memory of `corvane discover` for two reports,
#             10x apart in the number of revisions found.
#
# Usage: bench/discover_bench.sh [BUILD_DIR [scan|parallel|memory ...]]
#   BUILD_DIR  a build with the programs corvane and dvsim, best Release:
#                cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#                ninja -C build-rel corvane dvsim
#   Environment: CORVANE_BENCH_DIR (scratch files, default /dev/shm),
#   CORVANE_BENCH_LINES (report lines of the scan, default 5000000),
#   CORVANE_BENCH_RUNS (runs per timing; the best counts, default 7).
# Needs bash, awk, grep, sed, xargs and GNU time (/usr/bin/time).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
[ $# -gt 0 ] && shift
parts=${*:-scan parallel memory}
corvane="$build/src/corvane"
dvsim="$build/dvsim/dvsim"
lines=${CORVANE_BENCH_LINES:-5000000}
runs=${CORVANE_BENCH_RUNS:-7}
work=$(mktemp -d "${CORVANE_BENCH_DIR:-/dev/shm}/corvane-discover-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
export LC_ALL=C

# best CMD...: the shortest wall time of $runs runs, in ms.
best() {
  local b= start ms
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@"
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    if [ -z "$b" ] || [ "$ms" -lt "$b" ]; then b=$ms; fi
  done
  echo "$b"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }

# report FILE LINES [DIAGNOSTICS]: a verify report as a client prints it: 90%
# MISSING, 8% BAD in the long form, 2% diagnostics; or, when DIAGNOSTICS is
# given, that many diagnostics spread evenly and the rest MISSING or BAD.
report() {
  awk -v n="$2" -v d="${3:-0}" 'BEGIN { every = d > 0 ? int(n / d) : 0;
    for (i = 0; i < n; i++) { r = i % 50;
    diag = every > 0 ? i % every == every - 1 : r == 49;
    if (diag) printf "//depot/main/lib/x%07d/... - no such file(s).\n", i;
    else if (r < 45) printf "//depot/main/src/module%03d/file%07d.c#%d - MISSING!\n", i % 997, i, i % 9 + 1;
    else printf "//depot/main/src/module%03d/file%07d.c#%d - edit change %d (text) BAD!\n", i % 997, i, i % 9 + 1, i } }' >"$1"
}

# A client that prints the report whatever it is asked.
client() {
  printf '#!/bin/sh\nexec cat %s\n' "$2" >"$1"
  chmod +x "$1"
}

scan_corvane() {
  rm -f "$work/out.txt"
  "$corvane" discover --paths "$work/paths.txt" -o "$work/out.txt" --dvbin "$work/client" \
    >/dev/null 2>&1
}
scan_pipeline() {
  rm -f "$work/base.txt"
  "$work/client" verify -q --only MISSING //depot/... 2>&1 |
    grep -oiE '//[^#[:space:]]+#[0-9]+\b.*\b(BAD|MISSING)\b' | sed -E 's/(#[0-9]+).*/\1/' \
    >"$work/base.txt"
}
scan_cat() { cat "$work/report.txt" | cat >/dev/null; }

bench_scan() {
  report "$work/report.txt" "$lines"
  client "$work/client" "$work/report.txt"
  echo "//depot/..." >"$work/paths.txt"
  scan_corvane
  scan_pipeline
  if ! cmp -s <(sort "$work/out.txt") <(sort "$work/base.txt"); then
    echo "scan: corvane and the pipeline found different revisions" >&2
    exit 1
  fi
  local mb c p k
  mb=$(( $(stat -c %s "$work/report.txt") / 1000000 ))
  c=$(best scan_corvane)
  p=$(best scan_pipeline)
  k=$(best scan_cat)
  echo "scan: $lines lines ($mb MB), $(wc -l <"$work/out.txt") revisions"
  echo "  corvane discover       $c ms"
  echo "  client | grep | sed    $p ms   corvane / pipeline: $(ratio "$c" "$p")"
  echo "  cat FILE | cat         $k ms   corvane / cat|cat:  $(ratio "$c" "$k")"
  rm -f "$work/report.txt" "$work/out.txt" "$work/base.txt"
}

# A dvsim server whose verify takes 20 us per revision, as a real server
# spends time on every archive it checks, and a path list of 300 directories
# of about 2,000 revisions each.
parallel_setup() {
  "$dvsim" init "$work/server" --revisions 1000000 --missing 0.05 --fanout 8 --depth 3 \
    --set verify.us-per-revision=20 >/dev/null
  "$dvsim" -p "$work/server" dirs -D '//depot/*/*/*' | head -300 | sed 's|$|/...|' >"$work/plist.txt"
}

par_corvane() {
  rm -f "$work/par.txt"
  "$corvane" discover --paths "$work/plist.txt" -o "$work/par.txt" --dvbin "$dvsim" \
    -p "$work/server" --workers 10 >/dev/null 2>&1
}
# The same verify commands, ten at a time, each into a file of its own (a
# status of 1 means revisions were reported), then the files concatenated.
par_shell() {
  rm -rf "$work/xargs" "$work/par-shell.txt"
  mkdir "$work/xargs"
  nl -ba -w1 -s' ' "$work/plist.txt" | xargs -P 10 -L 1 sh -c \
    'n=$1; shift; "$0" -p "'"$work/server"'" verify -q --only MISSING "$@" >"'"$work"'/xargs/$n.txt" 2>&1; [ $? -le 1 ]' \
    "$dvsim"
  cat "$work"/xargs/*.txt >"$work/par-shell.txt"
}

# own_cpu: runs par_corvane's command in the background and samples its
# /proc entry until it ends; prints its own CPU seconds (all its threads) and
# that of the clients it waited for, from the last sample.
own_cpu() {
  rm -f "$work/par.txt"
  "$corvane" discover --paths "$work/plist.txt" -o "$work/par.txt" --dvbin "$dvsim" \
    -p "$work/server" --workers 10 >/dev/null 2>&1 &
  local pid=$! stat last=
  while stat=$(cat "/proc/$pid/stat" 2>/dev/null) && [ -n "$stat" ]; do
    last=$stat
    sleep 0.005
  done
  wait "$pid" || true
  echo "${last##*) }" | awk -v hz="$(getconf CLK_TCK)" \
    '{ printf "%.2f %.2f", ($12 + $13) / hz, ($14 + $15) / hz }'
}

bench_parallel() {
  parallel_setup
  par_corvane
  par_shell
  local extract='//[^#[:space:]]+#[0-9]+\b.*\b(BAD|MISSING)\b'
  if ! cmp -s <(sort "$work/par.txt") \
      <(grep -oiE "$extract" "$work/par-shell.txt" | sed -E 's/(#[0-9]+).*/\1/' | sort); then
    echo "parallel: corvane and the shell found different revisions" >&2
    exit 1
  fi
  local c s own
  c=$(best par_corvane)
  s=$(best par_shell)
  own=$(own_cpu)
  echo "parallel: $(wc -l <"$work/plist.txt") path lines, 10 workers, $(wc -l <"$work/par.txt") revisions"
  echo "  corvane discover       $c ms"
  echo "  xargs -P 10 + cat      $s ms   corvane / shell: $(ratio "$c" "$s")"
  echo "  CPU of one corvane run: corvane itself ${own% *}s, its clients ${own#* }s"
}

peak_kb() {
  rm -f "$work/out.txt"
  /usr/bin/time -f '%M' -o "$work/rss.txt" "$corvane" discover --paths "$work/paths.txt" \
    -o "$work/out.txt" --dvbin "$work/client" --workers 1 >/dev/null 2>&1
  cat "$work/rss.txt"
}

# Diagnostics are held until a scan ends (they make its failure text), so
# both reports carry the same 1,000 of them; only the revisions differ.
bench_memory() {
  local small=$(( lines / 10 )) a b found_a
  echo "//depot/..." >"$work/paths.txt"
  client "$work/client" "$work/report.txt"
  report "$work/report.txt" "$small" 1000
  a=$(peak_kb)
  found_a=$(wc -l <"$work/out.txt")
  report "$work/report.txt" "$lines" 1000
  b=$(peak_kb)
  echo "memory: peak resident set of corvane discover"
  echo "  $found_a revisions        $a KB"
  echo "  $(wc -l <"$work/out.txt") revisions       $b KB   ratio: $(ratio "$b" "$a")"
  rm -f "$work/report.txt" "$work/out.txt"
}

for part in $parts; do
  "bench_$part"
done
