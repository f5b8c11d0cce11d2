#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix of its own in the build tree,
# with nothing that prompts or installs: wine.sh [--win64] PROGRAM ARGS...
# --win64 runs it with Wine's 64-bit loader. Without Wine it reports the test
# as skipped (exit 77), or failed under CI=true, where every test must run.
# wine.sh [--win64] --start prepares the prefix and keeps its wineserver up
# until wine.sh --stop, or ten minutes without a program: a server that shuts
# down between two tests while the next program connects resets that
# program's connection ("wine client error: recvmsg").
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
case "${1:-}" in
  --start)
    # Debian's wineserver would end as soon as its last program does; this
    # one waits. Neither it nor the services wineboot leaves running may hold
    # the test's output open, or the test would not end.
    # A prefix whose making was cut short (the machine loaded, the run
    # stopped) can be left unable to load kernel32.dll, yet marked as made:
    # then it is made again from nothing, once.
    for attempt in 1 2; do
      mkdir -p "$WINEPREFIX" || exit 1
      wineserver -k >/dev/null 2>&1
      wineserver -w >/dev/null 2>&1
      wineserver -p600 </dev/null >/dev/null 2>&1 || exit 1
      "$loader" wineboot --init </dev/null >/dev/null 2>&1 && exit 0
      [ "$attempt" = 2 ] && exit 1
      wineserver -k >/dev/null 2>&1
      wineserver -w >/dev/null 2>&1
      rm -rf "$WINEPREFIX"
    done ;;
  --stop)
    # No server left to stop is no failure.
    wineserver -k >/dev/null 2>&1
    exit 0 ;;
esac
exec "$loader" "$@"
