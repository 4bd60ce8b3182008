#!/usr/bin/env bash
# The bash completion script that corvane writes completes command names,
# flags and file names in a real bash, through corvane --completion-bash:
#   bash_completion_test.sh CORVANE
# Each case sets COMP_WORDS and COMP_CWORD as bash does when Tab is pressed
# (bash splits "--input=rev" into "--input", "=" and "rev") and calls the
# completion function the script registered for corvane.
set -euo pipefail
corvane=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bash.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$corvane" --completion-script-bash >"$work/corvane.bash"
mkdir "$work/cwd"
cd "$work/cwd"
touch revs-a.txt revs-b.txt other.txt

# complete WORD... : the sorted replies for the words after the program name,
# the last one being the word under the cursor.
complete_words() {
  bash --norc --noprofile -c '
    source ../corvane.bash
    spec=$(complete -p corvane)
    [[ $spec == "complete -F _corvane corvane" ]] || { echo "registered: $spec"; exit 1; }
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    _corvane
    if ((${#COMPREPLY[@]})); then printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "; fi
  ' bash "$corvane" "$@"
}

failed=0
check() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  if [[ $got != "$want" ]]; then
    echo "corvane $*<Tab>: got [$got], want [$want]"
    failed=1
  fi
}

check "discover paths seed " ""
check "seed " se
check "--generate-depot-paths " --gen
check "--max-batches --max-pull-queue " seed --ma
check "--dvbin --dvport --dvuser " discover --paths p.txt --dv
check "--replace --resume " discover --paths p.txt --re
check "--no-follow " seed --input x --no-f
check "revs-a.txt revs-b.txt " seed --input rev
check "revs-a.txt revs-b.txt " seed --input = rev
check "other.txt revs-a.txt revs-b.txt " seed --input =
check "other.txt revs-a.txt revs-b.txt " paths -o ""
check "revs-a.txt revs-b.txt " --generate-depot-paths rev
check "" seed --batch-size ""
check "" seed --input x stray

if ((failed)); then
  exit 1
fi
echo "14 passed, 0 failed"
