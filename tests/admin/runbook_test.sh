#!/usr/bin/env bash
# Runs the examples of the runbook against a simulated server, so the runbook
# cannot go stale:
#   runbook_test.sh CORVANE DVSIM RUNBOOK
#
# Every ```sh block runs, in order, in one working directory, with `corvane`
# and `dv` (the simulated client) first on PATH; it must end with status 0,
# or with N when its fence reads ```sh exit=N. An ```output block after it
# holds lines that must appear in that order in what it printed (standard
# output and standard error together), where "..." stands for any text.
# ```text blocks are samples and are not run. Other shell blocks are refused,
# so that no example escapes the test.
set -uo pipefail

corvane=$1
dvsim=$2
runbook=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-runbook.XXXXXX")
mkdir "$work/bin" "$work/replica" "$work/blocks"
ln -s "$corvane" "$work/bin/corvane"
ln -s "$dvsim" "$work/bin/dv"
export PATH="$work/bin:$PATH"

# The replica misses about one revision in twenty; its transfers are quick so
# that waiting for the queue to drain takes a moment only.
export DVSIM_SERVER="$work/server"
if ! "$dvsim" init "$DVSIM_SERVER" --revisions 2000 --missing 0.05 --local-depots 2 \
    --stream-depots 1 --streams 4 --set pull.ms-per-transfer=10 >"$work/init.log" 2>&1; then
  cat "$work/init.log"
  exit 1
fi

# Splits the runbook into blocks/N.sh, blocks/N.status and blocks/N.expected.
n=0
kind=""
line_no=0
while IFS= read -r line || [[ -n $line ]]; do
  line_no=$((line_no + 1))
  if [[ -z $kind ]]; then
    if [[ $line =~ ^\`\`\`([A-Za-z-]*)(.*)$ ]]; then
      lang=${BASH_REMATCH[1]}
      info=${BASH_REMATCH[2]}
      case $lang in
        sh)
          n=$((n + 1))
          kind=sh
          status=0
          if [[ $info =~ exit=([0-9]+) ]]; then
            status=${BASH_REMATCH[1]}
          fi
          echo "$status" >"$work/blocks/$n.status"
          echo "$line_no" >"$work/blocks/$n.line"
          : >"$work/blocks/$n.sh"
          ;;
        output)
          if ((n == 0)) || [[ -e $work/blocks/$n.expected ]]; then
            echo "runbook line $line_no: an output block must follow its own sh block" >&2
            exit 1
          fi
          kind=output
          : >"$work/blocks/$n.expected"
          ;;
        bash | shell | console | shell-session | zsh)
          echo "runbook line $line_no: write runnable examples as sh blocks, samples as text" >&2
          exit 1
          ;;
        *)
          kind=other
          ;;
      esac
    fi
    continue
  fi
  if [[ $line == '```' ]]; then
    kind=""
    continue
  fi
  case $kind in
    sh) printf '%s\n' "$line" >>"$work/blocks/$n.sh" ;;
    output) printf '%s\n' "$line" >>"$work/blocks/$n.expected" ;;
  esac
done <"$runbook"

if ((n == 0)); then
  echo "no sh blocks in $runbook" >&2
  exit 1
fi

# A glob matching the expected line, with "..." for any text; every other
# character stands for itself (bash matches [[ ]] patterns as extended globs).
escape() {
  local s=$1 out="" c i
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case $c in
      '\' | '*' | '?' | '[' | ']' | '(' | ')' | '|' | '!' | '+' | '@') out+="\\$c" ;;
      *) out+=$c ;;
    esac
  done
  printf '%s' "$out"
}
glob_of() {
  local text=$1 out=""
  while [[ $text == *...* ]]; do
    out+="$(escape "${text%%...*}")*"
    text=${text#*...}
  done
  printf '%s' "$out$(escape "$text")"
}

# Whether every expected line appears, in order, in the output.
matches() {
  local expected=$1 output=$2 want got pattern
  local -a lines
  mapfile -t lines <"$output"
  local i=0
  while IFS= read -r want; do
    [[ -z $want ]] && continue
    pattern=$(glob_of "$want")
    while ((i < ${#lines[@]})); do
      got=${lines[i]}
      i=$((i + 1))
      # shellcheck disable=SC2053 # the right side is a pattern on purpose
      if [[ $got == $pattern ]]; then
        continue 2
      fi
    done
    echo "missing line: $want"
    return 1
  done <"$expected"
}

failed=0
for ((k = 1; k <= n; k++)); do
  block=$work/blocks/$k
  want_status=$(<"$block.status")
  (cd "$work/replica" && timeout 120 bash -e -o pipefail "$block.sh") >"$block.out" 2>&1
  got_status=$?
  verdict=""
  if [[ $got_status != "$want_status" ]]; then
    verdict="exit status $got_status, expected $want_status"
  elif [[ -e $block.expected ]] && ! why=$(matches "$block.expected" "$block.out"); then
    verdict=$why
  fi
  first=$(head -n 1 "$block.sh")
  if [[ -z $verdict ]]; then
    echo "ok $k - line $(<"$block.line"): $first"
    continue
  fi
  failed=$((failed + 1))
  echo "not ok $k - line $(<"$block.line"): $first: $verdict"
  sed 's/^/    | /' "$block.sh"
  echo "    output:"
  sed 's/^/    > /' "$block.out"
  if [[ -e $block.expected ]]; then
    echo "    expected lines:"
    sed 's/^/    = /' "$block.expected"
  fi
done

if ((failed > 0)); then
  echo "$failed of $n runbook examples failed; their files are in $work"
  exit 1
fi
rm -rf "$work"
echo "$n passed, 0 failed"
