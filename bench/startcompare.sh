#!/usr/bin/env bash
# The start of a single-file command, an earlier commit's tool beside this
# tree's (build/default), in one run, taking turns (bench/turns.c): info,
# and a seal of 4 KiB to a file in memory (tmpfs), ROUNDS runs each. The
# processor time is the figure a loaded machine disturbs least.
# Usage: bench/startcompare.sh [REV [ROUNDS]]   (REV: default main)
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-main} rounds=${2:-500}
out=$PWD/build/startcompare
rm -rf "$out/source"
mkdir -p "$out/source"
git archive "$rev" | tar -x -C "$out/source"
cmake -S "$out/source" -B "$out/previous" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKUZNECHIK_TESTS=OFF \
  -DKUZNECHIK_BENCHMARKS=OFF -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build "$out/previous" >/dev/null
cc -O2 -o "$out/turns" bench/turns.c
previous=("$out/previous/bin/kuznechikhost" "$out/previous/lib/libkuznechik.so")
current=("$PWD/build/default/bin/kuznechikhost" "$PWD/build/default/lib/libkuznechik.so")
work=$(mktemp -d /dev/shm/startcompare.XXXXXX)
trap 'rm -rf "$work"' EXIT
head -c 4096 /dev/urandom >"$work/plain"
head -c 32 /dev/urandom >"$work/key"
chmod 600 "$work/key"
echo "== info: $rev, this tree"
"$out/turns" "$rounds" -- "${previous[@]}" info -- "${current[@]}" info
seal=(seal -f -q -k "$work/key" -i "$work/plain")
echo "== seal of 4 KiB to tmpfs: $rev, this tree"
"$out/turns" "$rounds" -- "${previous[@]}" "${seal[@]}" -o "$work/a" -- "${current[@]}" "${seal[@]}" -o "$work/b"
