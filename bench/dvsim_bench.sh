#!/bin/sh
# Whole-program benchmarks of dvsim, so that dvsim is never the bottleneck of
# a corvane benchmark:
#
#   1. verify over a 1,000,000-revision depot with 5% missing streams its
#      output at no less than half the rate of cat of a file of the same
#      output (ratio = cat time / dvsim time, want >= 0.5);
#   2. a command on a 10,000,000-revision model starts answering within a few
#      times the start-up of a trivial program (ratio = dvsim time / true
#      time, want a small number).
#
# Usage: bench/dvsim_bench.sh [DVSIM] [WORKDIR]
#   DVSIM    the built program (default build/dvsim/dvsim)
#   WORKDIR  where the two servers are made (default a new temporary
#            directory, removed at the end; about 320 MB for the big model)
# Each measurement is the best of 5 rounds of 20 runs. Output to /dev/null.
set -eu

DVSIM=${1:-build/dvsim/dvsim}
WORK=${2:-}
CLEANUP=no
if [ -z "$WORK" ]; then
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/dvsim-bench.XXXXXX")
  CLEANUP=yes
fi
trap '[ "$CLEANUP" = yes ] && rm -rf "$WORK"' EXIT
TRUE=$(command -v true)
[ -x "$TRUE" ] || TRUE=/bin/true

now_ns() { date +%s%N; }

# best_ns RUNS CMD...: the best of 5 rounds, in nanoseconds per run.
best_ns() {
  runs=$1
  shift
  best=
  for round in 1 2 3 4 5; do
    start=$(now_ns)
    i=0
    while [ $i -lt "$runs" ]; do
      "$@" >/dev/null 2>&1 || true
      i=$((i + 1))
    done
    t=$(( ($(now_ns) - start) / runs ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then
      best=$t
    fi
  done
  echo "$best"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "dvsim: $DVSIM"
echo "work:  $WORK"

# 1. Verify streaming rate.
"$DVSIM" init "$WORK/m1" --revisions 1000000 --missing 0.05 --seed 1 --no-other-depots --force
"$DVSIM" -p "$WORK/m1" verify -q --only MISSING //depot/... >"$WORK/verify.out" 2>&1 || true
lines=$(wc -l <"$WORK/verify.out")
bytes=$(wc -c <"$WORK/verify.out")
t_verify=$(best_ns 20 "$DVSIM" -p "$WORK/m1" verify -q --only MISSING //depot/...)
t_cat=$(best_ns 20 cat "$WORK/verify.out")
echo "verify of 1M revisions: $lines lines, $bytes bytes"
echo "  dvsim verify: $((t_verify / 1000)) us   cat: $((t_cat / 1000)) us"
echo "  rate ratio (dvsim rate / cat rate, want >= 0.5): $(ratio "$t_cat" "$t_verify")"

# 2. Start-up on a 10M model.
"$DVSIM" init "$WORK/m10" --revisions 10000000 --missing 0.05 --seed 2 --local-depots 2 \
  --stream-depots 1 --streams 40 --stream-depth 2 --depot-weights 6,1,3 --force
# A directory three levels down: a few hundred files of the ten million.
small=//depot
for level in 1 2 3; do
  small=$("$DVSIM" -p "$WORK/m10" dirs "$small/*" | head -n 1)
done
t_true=$(best_ns 20 "$TRUE")
echo "start-up on 10M revisions (trivial program: $((t_true / 1000)) us); ratios want a few at most"
for cmd in "pull -lsh" "sizes -sh $small/..." "verify -q --only MISSING $small/..." \
           "-ztag depots" "dirs -D //depot/*" "dirs //streams/*/*"; do
  # shellcheck disable=SC2086 # the command's words are meant to split
  t=$(best_ns 20 "$DVSIM" -p "$WORK/m10" $cmd)
  printf '  %-50s %6d us  ratio %s\n' "$cmd" $((t / 1000)) "$(ratio "$t" "$t_true")"
done
