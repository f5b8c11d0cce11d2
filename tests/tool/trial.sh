#!/usr/bin/env bash
# The host tool against modules that misbehave, as a user meets them: each
# fixture with info and with a job, and what the user is left with (the exit
# status, one line on standard error, the old output file intact, no
# temporary beside it); a job ended by signals; module files cut by one byte.
# Usage: trial.sh STRIP MODULE [FIXTURE=PATH...] -- TOOL [RUNNER...]
# (STRIP strips a copy of the module; the fixtures are the modules built
# from tests/fixtures/misbehaving.cpp, named by their behaviour.)
set -u
strip=$1 module=$2
shift 2
declare -A fixture
while [ "$1" != -- ]; do fixture[${1%%=*}]=${1#*=}; shift; done
shift
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"

makework
# The tool's stdout and stderr as run leaves them: out is the output's folder.
runout=stdout runerr=stderr
# Not the standard's example key, with which the trial runs: a module that
# misbehaves on other keys passes the trial and meets this key in the job.
printf '%064d\n' 7 >key.hex
chmod 600 key.hex
head -c 2048 /dev/zero | tr '\0' 'k' >in.bin
mkdir out
printf 'keep me\n' >out/existing.out
cp out/existing.out kept.out
"${tool[@]}" "$module" encrypt --mode ecb --padding none --key-file key.hex --in in.bin --out expected.bin ||
  { echo "FAIL: the module itself does not run the job"; exit 1; }


# A crash's name on each system.
# Windows's loader catches a fault in a DLL's entry point and fails the load.
if $windows; then
  crashtext='access violation'
  loadcrash='cannot load .*No access to memory location|crashed the loader \(access violation\)'
else
  crashtext='segmentation fault'
  loadcrash='crashed the loader \(segmentation fault\)'
fi

# A module that misbehaves in a job: in the module's process, which the
# tool outlives to say so.
jobmodule='.*: ' jobexit="the module's process ended during the job \(exit status 0\)" jobcrashed=2
jobcrash="the module crashed in crypt \($crashtext\)"

echo "== each module with info and with a job"
# fixture; info: exit; its stdout (0) or stderr line; job: exit; its stderr line (empty: none)
cases=(
  "shortname;0;^name: Kuznechik 18 bytes$;0;"
  "longname;2;getciphername wrote past 4096 bytes;2;getciphername wrote past 4096 bytes"
  "idlecrypt;2;crypt does not change the block;2;crypt does not change the block"
  "idledecrypt;2;decrypt does not undo crypt;2;decrypt does not undo crypt"
  "smallkey;2;key size of 128;2;key size of 128"
  "wrongexample;2;calls itself Kuznechik but does not give the standard's example;2;the standard's example"
  "hangingname;2;did not answer within [0-9]+ seconds \(in getciphername\);2;did not answer within"
  "crashinsetup;2;crashed in setup \($crashtext\);2;crashed in setup \($crashtext\)"
  "crashonload;2;$loadcrash;2;$loadcrash"
  "exitonload;2;ended the process while loading;2;ended the process while loading"
  "exitincrypt;0;^name: Kuznechik$;2;^kuznechikhost: $jobmodule$jobexit$"
  "exitinsetup;0;^name: Kuznechik$;2;^kuznechikhost: $jobmodule$jobexit$"
  "crashincrypt;0;^name: Kuznechik$;$jobcrashed;^kuznechikhost: $jobmodule$jobcrash$"
  "readsenvironment;0;^name: Kuznechik$;0;"
)
# The module's process starts with an empty environment: the tool's, which
# holds the variable that readsenvironment looks for, does not reach it.
export KUZNECHIK_TRIAL_CANARY="the tool's"
for row in "${cases[@]}"; do
  IFS=';' read -r name infocode infotext jobcode jobtext <<<"$row"
  path=${fixture[$name]}
  run "$path" info
  if [ "$infocode" = 0 ]; then
    [ "$code" = 0 ] && grep -qE -- "$infotext" out.txt && [ ! -s err.txt ] && result ok ||
      result fail "$name info: want exit 0 with /$infotext/; $(shown)"
  else
    [ "$code" = "$infocode" ] && oneline "$infotext" && grep -qF "$(basename "$path")" err.txt && [ ! -s out.txt ] &&
      result ok || result fail "$name info: want exit $infocode, one line /$infotext/ naming the module; $(shown)"
  fi
  run "$path" encrypt --mode ecb --padding none --key-file key.hex --in in.bin --out out/existing.out
  if [ "$jobcode" = 0 ]; then
    [ "$code" = 0 ] && [ ! -s err.txt ] && cmp -s out/existing.out expected.bin && result ok ||
      result fail "$name job: want exit 0 and the module's ciphertext; $(shown)"
    printf 'keep me\n' >out/existing.out
  else
    [ "$code" = "$jobcode" ] && oneline "$jobtext" && untouched out existing.out kept.out && result ok ||
      result fail "$name job: want exit $jobcode, one line /$jobtext/, the old file alone in its folder\
 ($(ls -a out | tr '\n' ' ')); $(shown)"
  fi
done

echo "== several inputs with a module that fails its trial"
# The module is tried before any input is opened: no output, no temporary.
mkdir many
cp in.bin many/one && cp in.bin "many/two three"
for name in idlecrypt crashinsetup exitonload; do
  run "${fixture[$name]}" seal --key-file key.hex many/one "many/two three"
  [ "$code" = 2 ] && oneline "$(basename "${fixture[$name]}")" && holds many one "two three" && result ok ||
    result fail "$name, seal of two files: want exit 2, one line naming the module, nothing new in the folder\
 ($(ls -A many | tr '\n' ' ')); $(shown)"
done

echo "== one file with a module that fails its trial"
# The module is tried while the tool opens the input and makes the output
# (seal and the raw modes): the verdict still leaves no output and no
# temporary, beside a new name or an old file.
for name in idlecrypt crashinsetup exitonload wrongexample; do
  for form in "seal --key-file key.hex --in in.bin --out out/new.kz" \
    "encrypt --mode ctr --iv 0011223344556677 --key-file key.hex --in in.bin --out out/new.kz" \
    "seal --key-file key.hex --in in.bin --out out/existing.out"; do
    run "${fixture[$name]}" $form
    [ "$code" = 2 ] && oneline "$(basename "${fixture[$name]}")" && untouched out existing.out kept.out && result ok ||
      result fail "$name, $form: want exit 2, one line naming the module, the old file alone in its folder\
 ($(ls -A out | tr '\n' ' ')); $(shown)"
  done
done
# A trial that hangs: the output is made meanwhile (its descriptor open in
# the tool, as "out/#NUMBER (deleted)" for O_TMPFILE, or a name beside the
# file), and is gone when the verdict comes.
if ! $windows; then
  "${tool[@]}" "${fixture[hangingname]}" seal --key-file key.hex --in in.bin --out out/new.kz >stdout 2>stderr &
  running=$!
  made=false
  for ((i = 0; i < 100; i++)); do
    { [ "$(ls -A out | wc -l)" -gt 1 ] || ls -l /proc/$running/fd 2>/dev/null | grep -q "$work/out"; } &&
      made=true && break
    sleep 0.05
  done
  wait $running
  code=$?
  own stderr >err.txt
  $made && [ "$code" = 2 ] && oneline 'did not answer within' && untouched out existing.out kept.out && result ok ||
    result fail "hangingname, seal: want the output made during the trial ($made), then exit 2, one line, the old\
 file alone ($(ls -A out | tr '\n' ' ')); $(shown)"
fi

echo "== module files cut by one byte"
size=$(wc -c <"$module")
head -c $((size - 1)) "$module" >cut.module
if $windows; then
  # Stripped, so that the last byte is a section's, not the symbol table's.
  "$strip" -o stripped.dll "$module" && size=$(wc -c <stripped.dll) && head -c $((size - 1)) stripped.dll >cut.module ||
    result fail "cannot strip $module"
fi
for command in info selftest; do
  run cut.module $command
  [ "$code" = 2 ] && oneline 'not a whole module file' && result ok ||
    result fail "a module cut by one byte, $command: want exit 2 and one line; $(shown)"
done

echo "== a job ended by a signal"
# The tool reads a pipe that stays open and is stopped by each signal: the
# file it would replace is untouched and no temporary is left (after
# SIGKILL too, where no handler runs: on Linux the temporary has no name
# until the job commits, on Windows it is deleted when its handle closes).
# Wine turns SIGINT into Ctrl+C and uses SIGQUIT and SIGUSR1 itself.
signals="INT TERM HUP QUIT USR1 ALRM KILL"
$windows && signals="INT TERM HUP ALRM KILL"
mkfifo slow
for signal in $signals; do
  (printf 'abcdefghijklmnop'; exec sleep 60) >slow 2>/dev/null &
  writer=$!
  "${tool[@]}" "$module" encrypt --mode ecb --padding none --key-file key.hex --in slow --out out/existing.out \
    2>stderr &
  running=$!
  # Until the job has its temporary: a name beside the file, or its
  # descriptor open (O_TMPFILE shows as "/path/#NUMBER (deleted)").
  for ((i = 0; i < 200; i++)); do
    [ "$(ls -a out | wc -l)" -gt 3 ] && break
    ls -l /proc/$running/fd 2>/dev/null | grep -q "$work/out" && break
    sleep 0.05
  done
  # On Windows the temporary is made, then marked to be deleted when its
  # handle closes: a kill between the two leaves it for the next job on
  # the output to remove. The tool then waits for the pipe, so a moment
  # later it is marked (a loaded machine took more than 50 ms).
  $windows && sleep 1
  kill -s $signal $running
  # In case the signal does not end the tool: SIGKILL after 20 seconds.
  for ((i = 0; i < 400; i++)); do kill -0 $running 2>/dev/null || break; sleep 0.05; done
  kill -KILL $running 2>/dev/null
  wait $running
  code=$?
  kill $writer 2>/dev/null
  wait $writer 2>/dev/null
  # Wine may take a moment to close the dead process's handles.
  $windows && for ((i = 0; i < 40; i++)); do untouched out existing.out kept.out && break; sleep 0.05; done
  if $windows; then
    want="a failure"
    [ "$code" -ne 0 ]
  else
    want="exit $((128 + $(kill -l $signal)))"
    [ "$code" -eq $((128 + $(kill -l $signal))) ] && [ -z "$(own stderr)" ]
  fi && untouched out existing.out kept.out && result ok ||
    result fail "SIG$signal: want $want and the old file alone; exit $code, left in out: $(ls -a out | tr '\n' ' '),\
 '$(cat out/existing.out)', stderr: $(head -c 300 stderr)"
done

finish trial
