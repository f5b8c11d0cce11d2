#!/usr/bin/env bash
# Jobs killed outright at random moments while they replace an existing
# output: seal over an old sealed file and open over an old plaintext. After
# each kill the output is whole, the old file or the new one, and the
# folder holds it alone; a kill between the two calls that name the new
# file and rename it over the old one (a few in a thousand on a loaded
# machine) still leaves a temporary, counted and shown, which the next job
# on the same output must remove. KILLS kills of each (default 30;
# bench/killloop.sh runs 400 and prints how many hit the window). A damaged
# file, or a temporary that the next job leaves, fails the test.
# Under Wine the jobs are ended while they hold their temporary (their
# input a pipe that stays open), by TerminateProcess (taskkill /F) and by
# SIGKILL of the process that runs them: the temporary, marked to be
# deleted when its handle closes, goes with the process.
# Usage: killed.sh MODULE -- TOOL [RUNNER...]
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"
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

if $windows; then
  # A copy of the tool by a name of its own, so that taskkill ends no
  # other test's process; taskkill run by the tool's own loader, which
  # sees its processes.
  runner=("${tool[@]:0:${#tool[@]}-1}")
  image=killed$$.exe
  cp "${tool[-1]}" "$image" || { echo "FAIL: cannot copy the tool"; exit 1; }
  for how in taskkill sigkill; do
    for command in seal open; do
      printf 'the old file\n' >out/target
      # open makes its temporary with the first authenticated chunks: on
      # one thread a batch is four of them, which the 1 MiB holds.
      if [ $command = seal ]; then input=plain.bin args=(seal -k k.key -i - -o out/target -q -t 1); else
        input=sealed.kz args=(open -k k.key -i - -o out/target -q -t 1); fi
      mkfifo in.fifo
      "${runner[@]}" "$image" "$module" "${args[@]}" <in.fifo 2>/dev/null &
      job=$!
      { cat "$input"; exec sleep 30; } >in.fifo &
      writer=$!
      for ((i = 0; i < 400; i++)); do
        [ "$(ls -A out | wc -l)" -gt 1 ] && break
        sleep 0.05
      done
      held=$(ls -A out | wc -l)
      if [ $how = taskkill ]; then "${runner[@]}" taskkill /F /IM "$image" >/dev/null 2>&1; else kill -KILL $job; fi
      # The job's end, without waiting for the writer's sleep.
      for ((i = 0; i < 200; i++)); do
        [ "$(ls -A out)" = target ] && break
        sleep 0.05
      done
      [ "$held" = 2 ] && [ "$(ls -A out)" = target ] && cmp -s out/target old.bin && result ok ||
        result fail "$command ended by $how while it held its temporary: $(ls -A out | tr '\n' ' ')"
      kill $writer 2>/dev/null
      wait 2>/dev/null
      rm -f in.fifo out/* out/.[!.]*
    done
  done
  echo "killed: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
fi

# How long one job takes, in microseconds: the kills fall within it.
start=$(date +%s%N)
"${tool[@]}" "$module" seal -k k.key -i plain.bin -o out/timed -q
span=$((($(date +%s%N) - start) / 1000 + 1))
rm -f out/timed

left=0 kept=0 damaged=0 done=0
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
    if [ "$(ls -A out)" != target ]; then
      left=$((left + 1))
      cp out/target killed.bin
      "${tool[@]}" "$module" "${args[@]}" 2>/dev/null
      [ "$(ls -A out)" = target ] || kept=$((kept + 1))
      cp killed.bin out/target
    fi
    if cmp -s out/target old.bin; then :; elif [ $command = open ] && cmp -s out/target plain.bin; then
      done=$((done + 1))
    elif [ $command = seal ] && "${tool[@]}" "$module" open -k k.key -i out/target -o - -q 2>/dev/null | cmp -s - plain.bin; then
      done=$((done + 1))
    else damaged=$((damaged + 1)); fi
    rm -f out/* out/.[!.]*
  done
done
echo "killed: $((2 * kills)) kills within ${span} us: $left left a temporary ($kept of them kept by the next job)," \
  "$damaged left a damaged file, $done had finished"
[ "$left" -eq 0 ] || echo "NOTE: $left of $((2 * kills)) kills left a temporary (the window between link and rename)"
[ "$damaged" -eq 0 ] && result ok || result fail "$damaged of $((2 * kills)) kills left a damaged file"
[ "$kept" -eq 0 ] && result ok || result fail "$kept of $left temporaries left by a kill were kept by the next job"
echo "killed: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
