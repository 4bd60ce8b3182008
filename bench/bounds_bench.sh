#!/bin/bash
# Peak resident memory of corvane when a client prints millions of lines that
# report nothing (warnings, progress, noise): the discovery's scan, whose
# failure text keeps the first 64 KiB of them, and the seed's batch verify,
# whose transfers are counted as the output arrives. Both must stay flat,
# whatever the number of lines: the two counts are 10x apart, and the ratio
# of their peaks is printed (aim: about 1.0).
#
# Usage: bench/bounds_bench.sh [BUILD_DIR]
#   BUILD_DIR  a build with the programs corvane and dvsim, best Release.
#   Environment: CORVANE_BENCH_DIR (scratch files, default /dev/shm),
#   CORVANE_BENCH_LINES (the larger count, default 3000000),
#   CORVANE_BENCH_RUNS (runs per figure; the lowest and highest are shown,
#   default 5).
# Needs bash, yes, head, awk and GNU time (/usr/bin/time). Paths must hold no
# blanks.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
corvane="$build/src/corvane"
lines=${CORVANE_BENCH_LINES:-3000000}
runs=${CORVANE_BENCH_RUNS:-5}
work=$(mktemp -d "${CORVANE_BENCH_DIR:-/dev/shm}/corvane-bounds-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
export LC_ALL=C TMPDIR="$work"

# client FILE N: a client that prints N lines that report nothing on standard
# error and exits 0, whatever it is asked.
client() {
  printf '#!/bin/sh\nyes "warning: journal record is late, and this line reports no revision" | head -n %s >&2\n' \
    "$2" >"$1"
  chmod +x "$1"
}

# peaks COMMAND...: the lowest and highest peak (KB) of $runs runs.
peaks() {
  local lo= hi= kb
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%M' -o "$work/rss.txt" "$@" >/dev/null 2>&1
    kb=$(cat "$work/rss.txt")
    if [ -z "$lo" ] || [ "$kb" -lt "$lo" ]; then lo=$kb; fi
    if [ -z "$hi" ] || [ "$kb" -gt "$hi" ]; then hi=$kb; fi
  done
  echo "$lo $hi"
}

# The command of a phase with the client $2.
command_of() {
  if [ "$1" = discover ]; then
    echo "$corvane discover --paths $work/paths.txt -o $work/out.txt --replace --workers 1 --dvbin $2"
  else
    echo "$corvane seed --input $work/revs.txt --max-pull-queue 1000000000 --dvbin $2"
  fi
}

echo "//depot/..." >"$work/paths.txt"
echo "//depot/a.c#1" >"$work/revs.txt"
small=$(( lines / 10 ))
client "$work/small" "$small"
client "$work/large" "$lines"
# The seed's status query must parse: a client that answers it.
for size in small large; do
  printf '#!/bin/sh\ncase "$*" in *pull*) echo "File transfers: 0 active/0 total, bytes: 0B active/0B total.";; *) exec %s "$@";; esac\n' \
    "$work/$size" >"$work/seed-$size"
  chmod +x "$work/seed-$size"
done

for phase in discover seed; do
  dvbin=$work/
  if [ "$phase" = seed ]; then dvbin=$work/seed-; fi
  # shellcheck disable=SC2046
  read -r slo shi < <(peaks $(command_of "$phase" "${dvbin}small"))
  # shellcheck disable=SC2046
  read -r llo lhi < <(peaks $(command_of "$phase" "${dvbin}large"))
  echo "$phase: peak resident set over $runs runs (lowest-highest)"
  echo "  $small lines   $slo-$shi KB"
  echo "  $lines lines  $llo-$lhi KB   ratio of the lowest: $(awk -v a="$llo" -v b="$slo" 'BEGIN { printf "%.2fx", a / b }')"
done
