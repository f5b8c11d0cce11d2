#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix of its own in the build tree,
# with nothing that prompts or installs: wine.sh [--win64] PROGRAM ARGS...
# --win64 runs it with Wine's 64-bit loader. Without Wine it reports the test
# as skipped (exit 77), or failed under CI=true, where every test must run.
set -u
loader=wine
if [ "${1:-}" = --win64 ]; then
  shift
  loader=/usr/lib/wine/wine64
  command -v wine64 >/dev/null 2>&1 && loader=wine64
fi
if ! command -v "$loader" >/dev/null 2>&1; then
  echo "SKIPPED: $loader is not installed (apt-get install wine wine32:i386 wine64)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
: "${WINEPREFIX:=$PWD/wineprefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec "$loader" "$@"
