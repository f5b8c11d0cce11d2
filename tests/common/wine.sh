#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix of its own in the build tree,
# with nothing that prompts or installs:
#   wine.sh [--prefix DIR] [--win64] PROGRAM ARGS...
# --prefix names the prefix (the build's, so that every test of a build
# shares one prefix and its server, whatever folder it runs in); without it,
# WINEPREFIX, else ./wineprefix. --win64 runs it with Wine's 64-bit loader.
# Without Wine it reports the test as skipped (exit 77), or failed under
# CI=true, where every test must run.
# Wine runs without address randomisation (setarch -R): this Wine has no
# preloader to reserve the page its processes need at 0x7ffe0000, and with
# randomisation about one start in 2,000 to 7,000 finds it taken and exits 1
# before the program runs ("failed to map the shared user data"); without,
# none did in 20,000 starts. The setting is inherited by every process the
# program starts, the module's process too.
# wine.sh [--win64] --start prepares the prefix and keeps its wineserver up
# until wine.sh --stop, or ten minutes without a program: a server that shuts
# down between two tests while the next program connects resets that
# program's connection ("wine client error: recvmsg").
set -u
loader=wine
while :; do
  case "${1:-}" in
    --prefix) WINEPREFIX=$2; shift 2 ;;
    --win64)
      shift
      loader=/usr/lib/wine/wine64
      command -v wine64 >/dev/null 2>&1 && loader=wine64 ;;
    *) break ;;
  esac
done
if ! command -v "$loader" >/dev/null 2>&1; then
  echo "SKIPPED: $loader is not installed (apt-get install wine wine32:i386 wine64)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
: "${WINEPREFIX:=$PWD/wineprefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
fixed=()
setarch -R true 2>/dev/null && fixed=(setarch -R)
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
      "${fixed[@]}" "$loader" wineboot --init </dev/null >/dev/null 2>&1 && exit 0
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
exec "${fixed[@]}" "$loader" "$@"
