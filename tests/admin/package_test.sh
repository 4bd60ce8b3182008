#!/usr/bin/env bash
# Builds the package of a configured and built tree with CPack and checks what
# it holds:
#   package_test.sh deb BUILD_DIR   the Debian package of a Linux build
#   package_test.sh zip BUILD_DIR   the zip of a Windows cross build
# Prints the package's path last.
set -euo pipefail
kind=$1
build=$(cd "$2" && pwd)

version=$(sed -n 's/^CORVANE_VERSION:STRING=//p' "$build/CMakeCache.txt")
rm -rf "$build/packages"
(cd "$build" && cpack --config CPackConfig.cmake >"$build/cpack.log" 2>&1) || {
  cat "$build/cpack.log"
  exit 1
}

failed=0
compare() {
  local what=$1 want=$2 got=$3
  if [[ $got != "$want" ]]; then
    echo "$what:"
    diff <(echo "$want") <(echo "$got") | sed 's/^/  /' || true
    failed=1
  fi
}

case $kind in
  deb)
    arch=$(dpkg --print-architecture)
    package=$build/packages/corvane_${version}_${arch}.deb
    [[ -f $package ]] || { echo "no $package"; ls "$build/packages"; exit 1; }
    compare "files in $(basename "$package")" "$(printf '%s\n' \
      ./usr/bin/corvane \
      ./usr/share/bash-completion/completions/corvane \
      ./usr/share/doc/corvane/runbook.md \
      ./usr/share/man/man1/corvane.1.gz \
      ./usr/share/zsh/vendor-completions/_corvane)" \
      "$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $6}' | sort)"
    compare "package name and version" "corvane $version" \
      "$(dpkg-deb -f "$package" Package) $(dpkg-deb -f "$package" Version)"
    maintainer=$(sed -n 's/^CORVANE_PACKAGE_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
    compare "maintainer" "$maintainer" "$(dpkg-deb -f "$package" Maintainer)"
    # The C++ runtime is linked in: the C library is the only dependency.
    depends=$(dpkg-deb -f "$package" Depends)
    if [[ ! $depends =~ ^libc6(\ \(\>=\ [0-9.]+\))?$ ]]; then
      echo "depends on more than the C library: $depends"
      failed=1
    fi
    ;;
  zip)
    package=$build/packages/corvane-${version}-win64.zip
    [[ -f $package ]] || { echo "no $package"; ls "$build/packages"; exit 1; }
    compare "files in $(basename "$package")" "$(printf '%s\n' \
      "corvane-${version}-win64/bin/corvane.exe" \
      "corvane-${version}-win64/share/doc/corvane/runbook.md")" \
      "$(cmake -E tar tf "$package" | grep -v '/$' | sort)"
    ;;
  *)
    echo "usage: package_test.sh deb|zip BUILD_DIR" >&2
    exit 2
    ;;
esac

if ((failed)); then
  exit 1
fi
echo "$package"
