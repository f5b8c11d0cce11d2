#!/usr/bin/env bash
# Counts the instructions (callgrind's Ir) that a host tool executes, the
# host's process and the module's process apart: encrypt --mode ctr, seal
# and open of a file of SIZE MiB (default 1024), and seal of a 4 KiB file,
# each at --threads 1 so that the counts repeat from run to run (within
# 0.01 %), file to file in a folder under INSTRUCTIONS_DISK (default
# /var/tmp). The four run side by side, one process each; under callgrind
# a 1 GiB command takes about 20 minutes. Prints one line per command: the
# sum, then each process's count in the order they started (the host
# first). Two trees compare by running it on each tool.
# Usage: bench/instructions.sh TOOL [SIZE]
set -euo pipefail
tool=$(realpath "$1") size=${2:-1024}
work=$(mktemp -d "${INSTRUCTIONS_DISK:-/var/tmp}/instructions.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 32 /dev/urandom >k.key
chmod 600 k.key
head -c $((size << 20)) /dev/urandom >big
head -c 4096 /dev/urandom >small
"$tool" seal -q -k k.key --in big --out big.kz

# run NAME ARGS...: the command under callgrind, one output per process.
run() {
  local name=$1
  shift
  mkdir -p "$name"
  valgrind --tool=callgrind --callgrind-out-file="$work/$name/cg.%p" "$tool" "$@" --threads 1 -q \
    >/dev/null 2>"$name/log" || { echo "$name failed:"; tail -5 "$name/log"; return 1; }
}
run ctr encrypt --mode ctr --iv 0102030405060708 -k k.key --in big --out big.ctr &
run seal seal -k k.key --in big --out big.sealed &
run open open -k k.key --in big.kz --out big.opened &
run seal4k seal -k k.key --in small --out small.kz &
wait

for c in ctr seal open seal4k; do
  total=0 list=""
  for f in $(ls "$c"/cg.* | sort -t. -k2 -n); do
    n=$(awk '/^totals:/ { print $2 }' "$f")
    list+=" $n"
    total=$((total + n))
  done
  echo "$c: $total ($list )"
done
