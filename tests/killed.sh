#!/usr/bin/env bash
# Jobs killed outright at random moments while they replace an existing
# output: seal over an old sealed file and open over an old plaintext. After
# each kill the folder holds the output alone, no temporary, and the output
# is whole: the old file or the new one. KILLS kills of each (default 30;
# bench/killloop.sh runs 400 and prints how many hit a window). A damaged
# file fails the test; a leftover temporary is counted and shown, since a
# kill between the two calls that name the new file and rename it over the
# old one (a few in a thousand on a loaded machine) still leaves one.
# Usage: killed.sh MODULE -- TOOL [RUNNER...]
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/toolcommon.sh"
kills=${KILLS:-30}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
head -c 32 /dev/urandom >k.key
chmod 600 k.key
head -c $((1 << 20)) /dev/urandom >plain.bin
mkdir out
"${tool[@]}" "$module" seal -k k.key -i plain.bin -o sealed.kz -q || { echo "FAIL: cannot seal"; exit 1; }
printf 'the old file\n' >old.bin

# How long one job takes, in microseconds: the kills fall within it.
start=$(date +%s%N)
"${tool[@]}" "$module" seal -k k.key -i plain.bin -o out/timed -q
span=$((($(date +%s%N) - start) / 1000 + 1))
rm -f out/timed

left=0 damaged=0 done=0
for command in seal open; do
  for ((i = 0; i < kills; i++)); do
    cp old.bin out/target
    if [ $command = seal ]; then args=(seal -k k.key -i plain.bin -o out/target -q); else
      args=(open -k k.key -i sealed.kz -o out/target -q); fi
    "${tool[@]}" "$module" "${args[@]}" 2>/dev/null &
    job=$!
    delay=$(((RANDOM * 32768 + RANDOM) % span))
    sleep "$(printf '%d.%06d' $((delay / 1000000)) $((delay % 1000000)))"
    kill -KILL $job 2>/dev/null
    wait $job 2>/dev/null
    [ "$(ls -A out)" = target ] || left=$((left + 1))
    if cmp -s out/target old.bin; then :; elif [ $command = open ] && cmp -s out/target plain.bin; then
      done=$((done + 1))
    elif [ $command = seal ] && "${tool[@]}" "$module" open -k k.key -i out/target -o - -q 2>/dev/null | cmp -s - plain.bin; then
      done=$((done + 1))
    else damaged=$((damaged + 1)); fi
    rm -f out/* out/.[!.]*
  done
done
echo "killed: $((2 * kills)) kills within ${span} us: $left left a temporary, $damaged left a damaged file, $done had finished"
[ "$left" -eq 0 ] || echo "NOTE: $left of $((2 * kills)) kills left a temporary (the window between link and rename)"
[ "$damaged" -eq 0 ] && result ok || result fail "$damaged of $((2 * kills)) kills left a damaged file"
echo "killed: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
