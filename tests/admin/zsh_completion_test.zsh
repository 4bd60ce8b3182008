#!/usr/bin/env zsh
# The zsh completion function that corvane writes completes command names,
# flags and file names in a real zsh: an interactive zsh in a pseudo-terminal
# loads it from $fpath through compinit, Tab is pressed after each case's
# words, and the matches compsys offers are compared:
#   zsh -f zsh_completion_test.zsh CORVANE
zmodload zsh/zpty || exit 1
corvane=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-zsh.XXXXXX")
trap 'rm -rf $work' EXIT
mkdir $work/functions $work/cwd
$corvane --completion-script-zsh >$work/functions/_corvane || exit 1
touch $work/cwd/revs-a.txt $work/cwd/revs-b.txt

zpty shell "cd $work/cwd && TERM=xterm zsh -f -i"

# Reads the shell's output until marker shows, and gives all of it.
read_until() {
  local marker=$1 out="" chunk deadline=$(( SECONDS + 60 ))
  while (( SECONDS < deadline )); do
    if zpty -rt shell chunk; then
      out+=$chunk
      [[ $out == *"$marker"* ]] && break
    else
      sleep 0.05
    fi
  done
  print -r -- "$out"
}

zpty -w shell "PS1='> '; fpath=($work/functions \$fpath); autoload -Uz compinit; compinit -u -D"
# Every match compsys adds is also printed, marked, one a line; ^T completes
# and then prints a marker, so the test knows when the completion is over.
zpty -w shell 'compadd() { if [[ " $* " == *" -"[OAD]" "* ]]; then builtin compadd "$@"; return; fi; local -a found; builtin compadd -A found "$@"; print -rl -- "" ${found/#/MATCH:} >/dev/tty; builtin compadd "$@"; }'
zpty -w shell 'complete-and-mark() { zle complete-word; print -r -- "<<DONE>>" >/dev/tty; }; zle -N complete-and-mark; bindkey "^T" complete-and-mark'
zpty -w shell "print -- '<<READY'\">>\""
read_until "<<READY>>" >/dev/null

cases=0
failed=0
# check WANT LINE: the sorted matches for completing after LINE.
check() {
  local want=$1 line=$2 out got
  (( cases++ ))
  zpty -w -n shell "$line"$'\C-t'
  out=$(read_until "<<DONE>>")
  # Clear the line for the next case.
  zpty -w -n shell $'\C-u'
  got=${(j: :)${(ou)${(M)${(f)out//$'\r'/}:#MATCH:*}#MATCH:}}
  if [[ $got != $want ]]; then
    print -r -- "corvane: $line<Tab>: got [$got], want [$want]"
    (( failed++ ))
  fi
}

check "discover paths seed" "corvane "
check "seed" "corvane se"
check "--max-batches --max-pull-queue" "corvane seed --ma"
check "--generate-depot-paths" "corvane --gen"
check "revs-a.txt revs-b.txt" "corvane seed --input rev"
check "revs-a.txt revs-b.txt" "corvane discover -o rev"
check "--workers" "corvane discover --wo"
check "--replace --resume" "corvane discover --re"
zpty -d shell

if (( failed )); then
  exit 1
fi
print "$cases passed, 0 failed"
