#!/bin/sh
# The emulator of the Windows build's tests: wine-run.sh PREFIX WINE PROGRAM [ARGS...]
# Runs PROGRAM under WINE in the Wine prefix PREFIX, which belongs to the
# build directory and is created on first use, once, even when many tests
# start at the same moment. Wine's own diagnostics are off, so a test sees
# only what the program prints.
set -e
prefix=$1
wine=$2
shift 2
# No display, no Mono or Gecko to offer installing: a headless console run.
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  # The first start creates the prefix; the others wait on the lock.
  flock "$prefix.lock" sh -c '[ -f "$1/system.reg" ] || "$2" wineboot -i' sh "$prefix" "$wine" \
    </dev/null >/dev/null 2>&1
fi
exec "$wine" "$@"
