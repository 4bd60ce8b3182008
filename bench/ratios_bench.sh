#!/bin/bash
# Three costs of corvane at scale, each as a ratio to the least the machine
# can do with the same bytes, measured side by side in one run:
#
#   scan     `corvane discover` over one client that prints a verify report of
#            5M lines (90% MISSING, 8% BAD in the long form, 2% harmless
#            diagnostics) against one pipe, `cat FILE | cat > /dev/null`
#   dry run  `corvane seed --dry-run` over 10M revisions in batches of 10,000,
#            the checkpoint beside the list, against `wc -l` of the list
#   memory   the peak resident set of a scan whose client prints 5M lines
#            that are no reports against one whose client prints 5M reports
#
# Every round runs each measurement once, corvane and its reference one right
# after the other, so that a change in the machine's load meets both; each
# round's ratio is kept, and the median, the lowest and the highest of them
# are printed, with the load average before and after. Inputs are made here,
# on a tmpfs by default, and removed at the end.
#
# Usage: bench/ratios_bench.sh [BUILD_DIR]
#   BUILD_DIR  a build holding src/corvane, best Release (default build)
#   Environment: CORVANE_BENCH_DIR (scratch files, default /dev/shm),
#   CORVANE_BENCH_ROUNDS (rounds, default 7), CORVANE_BENCH_SCAN_LINES
#   (default 5000000), CORVANE_BENCH_DRY_LINES (default 10000000).
# Needs bash 5, awk and GNU time (/usr/bin/time) for the peak memory.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
corvane="$build/src/corvane"
rounds=${CORVANE_BENCH_ROUNDS:-7}
scan_lines=${CORVANE_BENCH_SCAN_LINES:-5000000}
dry_lines=${CORVANE_BENCH_DRY_LINES:-10000000}
work=$(mktemp -d "${CORVANE_BENCH_DIR:-/dev/shm}/corvane-ratios-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
export LC_ALL=C

# A verify report as a client prints it; with KIND "other", lines that name a
# revision but report nothing; with "reports", only MISSING lines.
report() {
  awk -v n="$2" -v kind="$3" 'BEGIN { for (i = 0; i < n; i++) { r = i % 50;
    path = sprintf("//depot/main/src/module%03d/file%07d.c#%d", i % 997, i, i % 9 + 1);
    if (kind == "other") print path " - archive not checked";
    else if (kind == "reports" || r < 45) print path " - MISSING!";
    else if (r == 49) printf "//depot/main/lib/x%07d/... - no such file(s).\n", i;
    else print path " - edit change " i " (text) BAD!" } }' >"$1"
}

# client NAME REPORT STATUS: a client that prints the report whatever it is
# asked, then exits with STATUS (1 after reports, as the real one does).
client() {
  printf '#!/bin/sh\ncat %s\nexit %s\n' "$2" "$3" >"$work/$1"
  chmod +x "$work/$1"
}

scan() {
  "$corvane" discover --paths "$work/paths.txt" -o "$work/out.txt" --dvbin "$work/$1" \
    >/dev/null 2>&1
}
pipe() { cat "$work/scan.txt" | cat >/dev/null; }
dry_run() {
  "$corvane" seed --input "$work/revs.txt" --dry-run --batch-size 10000 \
    --checkpoint "$work/revs.json" >/dev/null 2>&1
}
count() { wc -l "$work/revs.txt" >/dev/null; }

# ms CMD...: the wall time of one run in milliseconds. Files a run leaves are
# removed before it, outside the time: freeing a large file's pages is no
# part of what is measured.
ms() {
  rm -f "$work/out.txt" "$work/revs.json" "$work/revs.json.lock"
  local start=$EPOCHREALTIME
  "$@"
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", (e - s) * 1000 }'
}

# peak_kb CLIENT: the peak resident set of a scan, in KiB.
peak_kb() {
  rm -f "$work/out.txt"
  /usr/bin/time -f '%M' -o "$work/rss.txt" "$corvane" discover --paths "$work/paths.txt" \
    -o "$work/out.txt" --dvbin "$work/$1" --workers 1 >/dev/null 2>&1 || true
  cat "$work/rss.txt"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# summary NAME AIM RATIOS...: the median and the spread of a round's ratios.
summary() {
  local name=$1 aim=$2
  shift 2
  printf '%s\n' "$@" | sort -g | awk -v name="$name" -v aim="$aim" '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%-34s %.2fx  (lowest %.2fx, highest %.2fx, %d rounds; aim %s)\n",
        name, m, v[1], v[NR], NR, aim }'
}

report "$work/scan.txt" "$scan_lines" mix
report "$work/other.txt" "$scan_lines" other
report "$work/reports.txt" "$scan_lines" reports
awk -v n="$dry_lines" 'BEGIN { for (i = 0; i < n; i++)
  printf "//depot/main/src/module%03d/file%07d.c#%d\n", i % 997, i, i % 9 + 1 }' >"$work/revs.txt"
client mix "$work/scan.txt" 1
client other "$work/other.txt" 0
client reports "$work/reports.txt" 1
echo "//depot/..." >"$work/paths.txt"

# Once, before the rounds: the scan finds what the report holds.
rm -f "$work/out.txt"
scan mix
want=$(grep -c -E ' - (MISSING|.*BAD)!$' "$work/scan.txt")
if [ "$(wc -l <"$work/out.txt")" -ne "$want" ]; then
  echo "ratios: the scan wrote $(wc -l <"$work/out.txt") revisions, the report holds $want" >&2
  exit 1
fi

memory=true
if [ ! -x /usr/bin/time ]; then
  echo "ratios: /usr/bin/time (GNU time) is not installed; the memory ratio is skipped" >&2
  memory=false
fi

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
scan_ratios=()
dry_ratios=()
memory_ratios=()
for round in $(seq "$rounds"); do
  s=$(ms scan mix)
  p=$(ms pipe)
  d=$(ms dry_run)
  w=$(ms count)
  line="round $round: scan $s ms, cat|cat $p ms; dry run $d ms, wc -l $w ms"
  scan_ratios+=("$(ratio "$s" "$p")")
  dry_ratios+=("$(ratio "$d" "$w")")
  if $memory; then
    o=$(peak_kb other)
    r=$(peak_kb reports)
    line+="; peak $o KiB (no reports), $r KiB (reports)"
    memory_ratios+=("$(ratio "$o" "$r")")
  fi
  echo "$line"
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
summary "scan / cat FILE | cat, $scan_lines lines" "1.3x" "${scan_ratios[@]}"
summary "dry run / wc -l, $dry_lines lines" "2x" "${dry_ratios[@]}"
if $memory; then
  summary "peak memory, no reports / reports" "1.2x" "${memory_ratios[@]}"
fi
