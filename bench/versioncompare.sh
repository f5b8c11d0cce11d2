#!/usr/bin/env bash
# Seals and opens one file as version 1 (one key file) and as version 2 (two
# key files; a passphrase at the least count, so that the derivation does
# not hide the data's time) with this tree's tool, taking turns, and prints
# the median processor seconds of each: the data of both versions should take the
# same time, the header being the only difference. Then `open` of a small
# passphrase file end to end at the default count.
# Usage: bench/versioncompare.sh [MIB [ROUNDS [THREADS]]]
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-256} rounds=${2:-5} threads=${3:-8}
tool=$PWD/build/default/bin/kuznechikhost
work=$(mktemp -d /tmp/versioncompare.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
umask 077
head -c 32 /dev/urandom >a.key
head -c 32 /dev/urandom >b.key
printf 'a passphrase for the benchmark\n' >phrase
head -c $((mib << 20)) /dev/urandom >plain

# seconds COMMAND...: the processor time (user and system) of one run, the
# figure that a loaded machine disturbs least; the wall time goes to wall.
seconds() {
  /usr/bin/time -f '%e %U %S' -o times "$@" >/dev/null
  read -r elapsed user system <times
  echo "$elapsed" >>wall
  echo "$user + $system" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A ways=([v1]="-k a.key" [v2keys]="-k a.key -k b.key" [v2phrase]="--passphrase-file phrase")
declare -A opening=([v1]="-k a.key" [v2keys]="-k b.key" [v2phrase]="--passphrase-file phrase")
for round in $(seq "$rounds"); do
  for v in v1 v2keys v2phrase; do
    extra=""
    [ $v = v2phrase ] && extra="--iterations 1000"
    # shellcheck disable=SC2086
    seconds "$tool" seal ${ways[$v]} $extra -t "$threads" -q -f -i plain -o $v.kz >>seal.$v
    # shellcheck disable=SC2086
    seconds "$tool" open ${opening[$v]} -t "$threads" -q -f -i $v.kz -o opened >>open.$v
  done
done
echo "$mib MiB, $threads threads, median of $rounds:"
for v in v1 v2keys v2phrase; do
  printf '  %-9s seal %6s s  open %6s s\n' $v "$(median <seal.$v)" "$(median <open.$v)"
done
head -c 1000 /dev/urandom >small
"$tool" seal --passphrase-file phrase -q -i small -o small.kz
for round in $(seq "$rounds"); do seconds "$tool" open --passphrase-file phrase -q -f -i small.kz -o opened >>small; done
printf 'open of a 1000-byte passphrase file (200000 iterations), end to end: %s s of processor, %s s wall\n' \
  "$(median <small)" "$(tail -n "$rounds" wall | median)"
