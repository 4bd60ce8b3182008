#!/usr/bin/env bash
# cmake --install puts each component's files, and no others, in the standard
# places, and the installed manual page and completion scripts are what the
# installed corvane writes:
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=0
# check_component NAME FILE...: the files installed for the component.
check_component() {
  local component=$1
  shift
  local prefix=$work/$component
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
  local got want
  got=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
  want=$(printf '%s\n' "$@" | sort)
  if [[ $got != "$want" ]]; then
    echo "component $component installs:"
    diff <(echo "$want") <(echo "$got") | sed 's/^/  /' || true
    failed=1
  fi
}

check_component corvane \
  bin/corvane \
  share/man/man1/corvane.1.gz \
  share/bash-completion/completions/corvane \
  share/zsh/site-functions/_corvane \
  share/doc/corvane/runbook.md
check_component dvsim bin/dvsim

prefix=$work/corvane
for pair in "--help-man share/man/man1/corvane.1.gz" \
  "--completion-script-bash share/bash-completion/completions/corvane" \
  "--completion-script-zsh share/zsh/site-functions/_corvane"; do
  read -r flag file <<<"$pair"
  if [[ -f $prefix/$file ]] && ! "$prefix/bin/corvane" "$flag" | cmp -s - <(zcat -f "$prefix/$file"); then
    echo "$file differs from what corvane $flag writes"
    failed=1
  fi
done
# Debian's policy: gzip -9n, so no name and no time stamp in the header.
if [[ -f $prefix/share/man/man1/corvane.1.gz ]] &&
  [[ $(od -An -tx1 -j3 -N5 "$prefix/share/man/man1/corvane.1.gz" | tr -d ' ') != 0000000000 ]]; then
  echo "the manual page's gzip header holds a name or a time stamp"
  failed=1
fi
# The installed programs carry no symbol table; the built ones keep theirs.
for program in corvane/bin/corvane dvsim/bin/dvsim; do
  if [[ -n $(nm "$work/$program" 2>/dev/null | head -1) ]]; then
    echo "$program is not stripped"
    failed=1
  fi
done

if ((failed)); then
  exit 1
fi
echo "1 passed, 0 failed"
