#!/usr/bin/env bash
# The manual page that corvane writes renders without a warning, with groff's
# man macros and with man itself:
#   manpage_test.sh CORVANE
# Needs groff (Debian: groff-base) and man (man-db); without them it is skipped.
set -euo pipefail
corvane=$1

for tool in groff man; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (Debian packages groff-base and man-db)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-man.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$corvane" --help-man >"$work/corvane.1" 2>"$work/stderr"
if [[ -s $work/stderr ]]; then
  echo "corvane --help-man wrote to standard error:"
  cat "$work/stderr"
  exit 1
fi

failed=0
groff -man -ww -Tutf8 -z "$work/corvane.1" 2>"$work/groff.txt" || failed=1
if [[ -s $work/groff.txt ]]; then
  echo "groff -man -ww warns:"
  cat "$work/groff.txt"
  failed=1
fi

MANWIDTH=80 MANPAGER=cat man --warnings -E UTF-8 -l "$work/corvane.1" \
  >"$work/page.txt" 2>"$work/man.txt" || failed=1
if [[ -s $work/man.txt ]]; then
  echo "man -l warns:"
  cat "$work/man.txt"
  failed=1
fi

# The sections an administrator looks for, each a heading of the page.
for heading in NAME SYNOPSIS DESCRIPTION COMMANDS "FLAG SYNTAX" "EXIT STATUS" ENVIRONMENT \
  FILES EXAMPLES; do
  if ! grep -qx "$heading" "$work/page.txt"; then
    echo "no section $heading in the rendered page"
    failed=1
  fi
done
for line in "   corvane paths" "   corvane discover" "   corvane seed" \
  "       INPUT.corvane.json" "       corvane-batch-*.txt"; do
  if ! grep -qxF -- "$line" "$work/page.txt"; then
    echo "the rendered page has no line \"$line\""
    failed=1
  fi
done
if ((failed)); then
  exit 1
fi
echo "1 passed, 0 failed"
