#!/usr/bin/env bash
# Sealing, opening and ctr by this tree's tool beside another tree's, in one
# run, on the same files, the two tools taking turns (which goes first
# alternates by round), and prints the medians of ROUNDS (default 3):
#   - seal / ctr and open / ctr (speed over speed) at 1, 4, 8 and all
#     threads on a file of SIZE MiB (default 256), with each command's peak
#     memory (the largest resident set of the tool's processes, the module's
#     process included: /usr/bin/time's %M);
#   - ctr of a 1 GiB file at 1, 4, 8 and all threads, this tree's speed
#     over the other's;
#   - the ns a byte of a seal of 1 KiB, 64 KiB, 1 MiB, 64 MiB and 1 GiB at
#     1 and all threads, the whole command (the files up to 1 MiB REPEAT
#     times a round, default 20, their median a round).
# SEALCOMPARE_BIG MiB (default 1024) stands for the 1 GiB file, for a quick
# try of the script. Files lie in SEALCOMPARE_DIR (default /dev/shm: tmpfs, so that a disk's
# writeback does not enter the figures); the load average is printed
# before and after.
# Usage: bench/sealcompare.sh OTHERTOOL [ROUNDS [SIZE [REPEAT]]]
#   e.g. git worktree add --detach /tmp/head main, build it with
#   cmake --preset default && cmake --build build/default --target
#   kuznechikhost kuznechik there, then bench/sealcompare.sh
#   /tmp/head/build/default/bin/kuznechikhost
set -euo pipefail
cd "$(dirname "$0")/.."
other=$(realpath "${1:?usage: bench/sealcompare.sh OTHERTOOL [ROUNDS [SIZE [REPEAT]]]}")
rounds=${2:-3} size=${3:-256} repeat=${4:-20}
this=$PWD/build/default/bin/kuznechikhost
all=$(nproc)
work=$(mktemp -d "${SEALCOMPARE_DIR:-/var/tmp}/sealcompare.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
umask 077
head -c 32 /dev/urandom >k.key
head -c $((size << 20)) /dev/urandom >mid
big=${SEALCOMPARE_BIG:-1024}
head -c $((big << 20)) /dev/urandom >gib
for s in 1 64 1024; do head -c $((s << 10)) /dev/urandom >k$s; done
head -c $((64 << 20)) /dev/urandom >k65536
ln -s gib k$((big << 10))
"$this" seal -q -k k.key -i mid -o mid.kz
declare -A tools=([this]=$this [other]=$other)

# timed TOOL NAME ARGS...: one run of the tool, its wall seconds and peak
# kilobytes appended to the file NAME.
timed() {
  local tool=${tools[$1]} name=$2
  shift 2
  /usr/bin/time -f '%e %M' -o times "$tool" --module-timeout 0 "$@" -o - -q >/dev/null
  cat times >>"$name"
}
# wall TOOL ARGS...: the wall seconds of one run, to the microsecond.
wall() {
  local tool=${tools[$1]}
  shift
  local start=$EPOCHREALTIME
  "$tool" --module-timeout 0 "$@" -o - -q >/dev/null
  echo "$EPOCHREALTIME - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
column() { awk -v c="$1" '{ print $c }' "$2" | median; }
order() { if (($1 % 2)); then echo this other; else echo other this; fi; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $all processors; files in $(df -T . | awk 'NR == 2 { print $2 }')"
counts=$(printf '%s\n' 1 4 8 "$all" | sort -nu)
for round in $(seq "$rounds"); do
  for t in $counts; do
    for who in $(order "$round"); do
      timed "$who" ctr.$who.$t encrypt -m ctr --iv 0102030405060708 -k k.key -i mid -t "$t"
      timed "$who" seal.$who.$t seal -k k.key -i mid -t "$t"
      timed "$who" open.$who.$t open -k k.key -i mid.kz -t "$t"
      timed "$who" ctrgib.$who.$t encrypt -m ctr --iv 0102030405060708 -k k.key -i gib -t "$t"
    done
  done
  for t in $(printf '%s\n' 1 "$all" | sort -nu); do
    for s in 1 64 1024 65536 $((big << 10)); do
      for who in $(order "$round"); do
        if ((s <= 1024)); then
          for _ in $(seq "$repeat"); do wall "$who" seal -k k.key -i k$s -t "$t"; done | median >>size.$who.$s.$t
        else
          wall "$who" seal -k k.key -i k$s -t "$t" >>size.$who.$s.$t
        fi
      done
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

ratio() { echo "scale=3; $1 / $2" | bc -l; }
echo
echo "$size MiB file to file, medians of $rounds rounds: speed over ctr's, seconds (other / this)"
printf '| threads | seal / ctr, other | this | open / ctr, other | this | ctr s | seal s | open s |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for t in $counts; do
  line="| $t "
  for job in seal open; do
    for who in other this; do line+="| $(ratio "$(column 1 ctr.$who.$t)" "$(column 1 $job.$who.$t)") "; done
  done
  for job in ctr seal open; do line+="| $(column 1 $job.other.$t) / $(column 1 $job.this.$t) "; done
  echo "$line|"
done
echo
echo "peak memory, MB (10^6 bytes), $size MiB file (other / this)"
printf '| threads | ctr | seal | open |\n|---|---|---|---|\n'
for t in $counts; do
  line="| $t "
  for job in ctr seal open; do
    line+="| $(ratio "$(column 2 $job.other.$t)" 976.5625) / $(ratio "$(column 2 $job.this.$t)" 976.5625) "
  done
  echo "$line|"
done
echo
echo "ctr of $big MiB, MB/s (other / this, and this over other)"
printf '| threads | other | this | this / other |\n|---|---|---|---|\n'
for t in $counts; do
  o=$(column 1 ctrgib.other.$t) n=$(column 1 ctrgib.this.$t)
  echo "| $t | $(ratio "$big * 1.048576" "$o") | $(ratio "$big * 1.048576" "$n") | $(ratio "$o" "$n") |"
done
echo
echo "seal, ns a byte of the whole command (other / this)"
printf '| size | 1 thread | %s threads |\n|---|---|---|\n' "$all"
for s in 1 64 1024 65536 $((big << 10)); do
  line="| $s KiB "
  for t in $(printf '%s\n' 1 "$all" | sort -nu); do
    o=$(median <size.other.$s.$t) n=$(median <size.this.$s.$t)
    line+="| $(echo "scale=2; $o * 10^9 / ($s * 1024)" | bc -l) / $(echo "scale=2; $n * 10^9 / ($s * 1024)" | bc -l) "
  done
  echo "$line|"
done
