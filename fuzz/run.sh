#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build at once, each for SECONDS (default
# 60), starting from the checked-in seeds. New inputs go to a scratch corpus
# in the build tree; a crash leaves its input there too. Fails on any finding.
# Usage: fuzz/run.sh [SECONDS] [BUILD-DIR]
set -u
seconds=${1:-60}
build=${2:-build/fuzz}
source=$(cd "$(dirname "$0")" && pwd)
pids=()
targets=(roundtrip differential keyfile open header2 armour keyforms)
for t in "${targets[@]}"; do
  binary="$build/fuzz/fuzz$t"
  [ -x "$binary" ] || { echo "FAIL: $binary is not built (cmake --workflow --preset fuzz)"; exit 1; }
  scratch="$build/fuzz/corpus-$t"
  mkdir -p "$scratch" "$build/fuzz/artifacts-$t"
  "$binary" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/fuzz/artifacts-$t/" "$scratch" "$source/corpus/$t" >"$build/fuzz/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAIL; failed=1; fi
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$build/fuzz/$t.log" | tail -1)
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$build/fuzz/$t.log")
  echo "$status fuzz$t: ${runs:-?} executions in ${seconds} s; $(sed -E "s/^#[0-9]+[[:space:]]+DONE[[:space:]]+//; s/ lim:.*//" <<<"${done_line:-no final line}")"
  [ "$status" = ok ] || tail -30 "$build/fuzz/$t.log"
done
exit $failed
