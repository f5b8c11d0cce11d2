#!/usr/bin/env bash
# The Windows tool's output flushed before it gets its name, as far as Wine
# shows it: Wine carries out FlushFileBuffers as an fsync in the tool's own
# process, where strace sees it and names the file the descriptor holds at
# that moment. A flush of the temporary (.kz….tmp) is one made before the
# rename; a flush after it would name the output, and none at all is no
# flush. (The rename itself is done by the wineserver, outside the trace.)
# Usage: winesync.sh MODULE -- WINE.SH [--win64] TOOL.EXE
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"

if ! command -v strace >/dev/null 2>&1 || ! strace -o /dev/null true 2>/dev/null; then
  [ "${CI:-}" = true ] && { echo "FAIL: strace cannot run here (apt-get install strace; ptrace must be allowed)"; exit 1; }
  echo "SKIPPED: strace cannot run here"
  exit 77
fi
makework
head -c 300000 /dev/urandom >in.bin
"${tool[@]}" keygen --out seal.key 2>/dev/null
printf '%s\n' "$example_key" >key.hex
# the target's state | arguments
cases=(
  "new|seal -k seal.key -i in.bin"
  "existing|seal -k seal.key -i in.bin"
  "existing|encrypt --mode ctr --iv $example_ctriv -k key.hex -i in.bin"
)
for row in "${cases[@]}"; do
  IFS='|' read -r target arguments <<<"$row"
  rm -rf out && mkdir out
  [ "$target" = existing ] && printf 'old' >out/out.bin
  # shellcheck disable=SC2086
  strace -f -y -qq -o trace.txt -e trace=fsync,fdatasync "${tool[@]}" "$module" $arguments -o out/out.bin 2>err
  code=$?
  flushes=$(grep -oE '(fsync|fdatasync)\([0-9]+<[^>]*/out/[^>]*>' trace.txt | sed 's/.*\/out\///; s/>$//' | sed 's/^\.kz[0-9a-f]*\.tmp$/the temporary/' | sort -u | tr '\n' ';')
  [ "$code" = 0 ] && [ "$flushes" = "the temporary;" ] && holds out out.bin && [ "$(wc -c <out/out.bin)" -ge 300000 ] &&
    result ok || result fail "'$arguments' (output $target): want one flush, of the temporary; exit $code, flushed '$flushes', $(ls -A out | tr '\n' ' ')$(head -c 300 err)"
done
finish winesync
