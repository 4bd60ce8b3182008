#!/usr/bin/env bash
# Makes sure the Debian packages the build and the tests need are installed.
# As root, missing packages are installed with apt-get; otherwise the exact
# command is printed and the script fails.
set -euo pipefail

packages=(
  cmake
  ninja-build
  g++
  googletest
  libgtest-dev
  libgmock-dev
  libre2-dev
  nlohmann-json3-dev
  libbenchmark-dev
  # The Windows build (MinGW-w64, posix threads) and its tests under Wine.
  g++-mingw-w64-x86-64-posix
  wine
  wine64
  # The manual page, shell completion and package checks (tests/admin/).
  groff-base
  man-db
  zsh
  dpkg-dev
  # Sanitizer and fuzz builds (scripts/test.sh stages asan, tsan, fuzz).
  clang-16
  libclang-rt-16-dev
  libfuzzer-16-dev
  llvm
  # GNU time, for the peak memory the benchmark drivers report (bench/*.sh).
  time
)

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup: no dpkg-query here; make sure these are installed: ${packages[*]}" >&2
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
echo "setup: installing ${missing[*]}"
# A fresh machine may have no package lists yet; fetch them once, and again
# if the install fails on stale lists.
if ! compgen -G '/var/lib/apt/lists/*_Packages' >/dev/null; then
  apt-get update
fi
if ! apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi
