#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix of its own in the build tree,
# with nothing that prompts or installs. Without Wine it reports the test as
# skipped (exit 77), or failed under CI=true, where every test must run.
set -u
if ! command -v wine >/dev/null 2>&1; then
  echo "SKIPPED: wine is not installed (apt-get install wine wine32:i386)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
: "${WINEPREFIX:=$PWD/wineprefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
