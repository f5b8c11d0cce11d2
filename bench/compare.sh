#!/usr/bin/env bash
# Measures the module of an earlier commit beside the module of the working
# tree, in one run: setup, crypt and decrypt (the work of expandkey,
# encryptblock and decryptblock) on x86-64 with g++ and with clang, and as the
# 32-bit Windows DLL under Wine.
#
# Usage: bench/compare.sh REV [REPETITIONS]
#
# On Linux both modules are loaded into one corebench process, whose module/
# and previous/ benchmarks run interleaved in random order, REPETITIONS times
# (default 20); the medians are printed. Under Wine the host tool's bench runs
# on the two DLLs in turn, REPETITIONS / 3 times each, and the medians of its
# rates are printed. Builds go to build/compare/.
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:?usage: bench/compare.sh REV [REPETITIONS]}
repetitions=${2:-20}
out=build/compare
rm -rf "$out/source"
mkdir -p "$out/source"
git archive "$rev" | tar -x -C "$out/source"

configure() {  # configure SOURCE BUILD ARGS...
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}

medians() {  # corebench lines in, "name median" out
  awk '/_median/ {sub(/_median$/, "", $1); printf "  %-38s %10s %s\n", $1, $2, $3}' | sort
}

for compiler in gcc clang; do
  if [ $compiler = gcc ]; then cc=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++); else
    cc=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++); fi
  configure "$out/source" "$out/previous-$compiler" "${cc[@]}" -DKUZNECHIK_TESTS=OFF -DKUZNECHIK_BENCHMARKS=OFF
  cmake --build "$out/previous-$compiler" --target kuznechik >/dev/null
  configure . "$out/current-$compiler" "${cc[@]}" -DKUZNECHIK_TESTS=OFF -DKUZNECHIK_BENCHMARKS=ON
  cmake --build "$out/current-$compiler" --target corebench >/dev/null
  echo "x86-64, $compiler: module = this tree, previous = $rev (medians of $repetitions)"
  KUZNECHIK_PREVIOUS_MODULE="$out/previous-$compiler/libkuznechik.so" \
    "$out/current-$compiler/bench/corebench" \
    --benchmark_filter='^(module|previous)/(setup|crypt/real_time/threads:1|decrypt)$' \
    --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.03 2>/dev/null | medians
done

if command -v i686-w64-mingw32-g++ >/dev/null && command -v wine >/dev/null; then
  configure "$out/source" "$out/previous-windows-x86" -DCMAKE_TOOLCHAIN_FILE="$PWD/$out/source/cmake/i686-w64-mingw32.cmake" \
    -DKUZNECHIK_TESTS=OFF -DKUZNECHIK_BENCHMARKS=OFF
  cmake --build "$out/previous-windows-x86" --target kuznechik >/dev/null
  configure . "$out/current-windows-x86" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i686-w64-mingw32.cmake" \
    -DKUZNECHIK_TESTS=OFF -DKUZNECHIK_BENCHMARKS=OFF
  cmake --build "$out/current-windows-x86" >/dev/null
  export WINEPREFIX="$PWD/$out/wineprefix" WINEDEBUG=-all
  tool="$out/current-windows-x86/bin/kuznechikhost.exe"
  # The module's place in each tree: beside the tool since 1.2.0, at the top before.
  dll() { ls "$out/$1-windows-x86/bin/kuznechik.dll" "$out/$1-windows-x86/kuznechik.dll" 2>/dev/null | head -1; }
  rounds=$(( (repetitions + 2) / 3 ))
  echo "32-bit Windows DLL under Wine: calls per second, medians of $rounds"
  for ((r = 0; r < rounds; ++r)); do
    for which in current previous; do
      wine "$tool" "$(dll $which)" bench --threads 1 --seconds 0.2 |
        awk -v which=$which '$2 == 1 {print which, $1, $4}'
    done
  done | sort -k1,2 -k3n | awk '{key = $1 "/" $2; v[key, ++n[key]] = $3}
      END {for (k in n) printf "  %-38s %10.0f per second\n", k, v[k, int((n[k] + 1) / 2)]}' | sort
fi
