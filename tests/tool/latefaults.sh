#!/usr/bin/env bash
# Modules that pass the trial and misbehave later, from their 20000th crypt
# call on (tests/fixtures/latefault.cpp), or break its protocol from inside
# it (tests/fixtures/forged.cpp), against the module's process: for
# each, a mode, seal and open: the exit status, exactly one line naming the
# module, nothing at --out, an old file unchanged and no temporary beside
# it, and for open to standard output only whole authenticated chunks. Then
# a job ended by Ctrl-C and by SIGTERM while the module takes a second a
# block, core dumps of both processes while a key is held, and the module's
# process gone once the job is. Under Wine a table of its own, the tool
# killed during a job, and what Wine let the module do, as notes.
# Usage: latefaults.sh FILTERED MODULE [FIXTURE=PATH...] -- TOOL [RUNNER...]
# (FILTERED: 1 when the module's process runs under a system-call filter.)
set -u
filtered=$1 module=$2
shift 2
declare -A fixture
while [ "$1" != -- ]; do fixture[${1%%=*}]=${1#*=}; shift; done
shift
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
printf '%064d\n' 7 >key.hex
chmod 600 key.hex
# 1 MiB: 65536 blocks, past the 20000 good calls in every job.
head -c $((1 << 20)) /dev/urandom >plain.bin
mkdir out
printf 'keep me\n' >out/existing.out
"${tool[@]}" "$module" seal --key-file key.hex --in plain.bin --out sealed.bin --quiet ||
  { echo "FAIL: the module itself does not seal"; exit 1; }

# own is toolcommon.sh's.
# A job that hangs is ended after a minute, and fails its row.
run() {
  timeout -s KILL 60 "${tool[@]}" "$@" >stdout 2>stderr
  code=$?
  own stderr >err.txt
}
shown() { echo "exit $code; stderr: $(head -c 400 err.txt)"; }
# Under Wine, within 2 seconds (holds): its server deletes a dead process's
# files a moment after its exit status is known.
untouched() { holds out existing.out && [ "$(cat out/existing.out)" = "keep me" ]; }
# Whether standard output holds whole chunks of the plaintext, from its start.
authenticated() {
  local length
  length=$(wc -c <stdout)
  [ $((length % 65536)) -eq 0 ] && cmp -s stdout <(head -c "$length" plain.bin)
}

forbidden='the module tried a system call it may not make'
# Without a filter the module's process of a host run as root runs as user
# 65534, which cannot signal the host.
killedunfiltered=killed
[ "$(id -u)" = 0 ] && killedunfiltered=ok
# The module's process calls crypt on several threads, and each aborts.
# Natively the first SIGABRT ends the process; qemu-user delivers it late,
# so abort() can go on past its raise to glibc's last resort, a crash
# (seen in 2 of 30 runs on aarch64), and the process dies of SIGSEGV.
aborted='\(abort\)'
$emulated && aborted='\((abort|segmentation fault)\)'
# fault; its line with the filter; without one: ok (the job succeeds, nothing
# of the host is touched), killed (the host is), or its line
rows=(
  "exitcall;the module's process ended during the job \(exit status 0\);same"
  "quickexit;the module's process ended during the job \(exit status 0\);same"
  "underscoreexit;the module's process ended during the job \(exit status 0\);same"
  "abortcall;the module crashed in crypt $aborted;same"
  "ownhandler;$forbidden: rt_sigaction;the module's process ended during the job \(exit status 0\)"
  "writestdout;$forbidden: write;ok"
  "pwritethread;the module started more threads than the jobs asked for;ok"
  "writepast;the module (wrote past the block|crashed in crypt \(segmentation fault\));same"
  "killself;$forbidden: kill;the module's process was killed during the job \(killed\)"
  "killparent;$forbidden: getppid;$killedunfiltered"
  "closestdout;ok;ok"
  "changedir;$forbidden: chdir;ok"
  "openfile;$forbidden: openat;ok"
  "opensocket;$forbidden: socket;ok"
  "openwhenloaded;ok;ok"
)
# Modules that break the protocol from inside the module's process
# (tests/fixtures/forged.cpp), filtered or not. The lengths of a batch's
# outputs and of its chaining state are the host's own, never read back:
# rewriting them changes nothing.
broke="the module's process broke the protocol"
rows+=(
  "shortreply;$broke \(a reply of the wrong size\);same"
  "longreply;$broke \(a reply of the wrong size\);same"
  "wrongsequence;$broke \(a reply to another request\);same"
  "chunkcount;$broke \(verdicts for chunks it was not given\);same"
  "outlength;ok;same"
  "carrysize;ok;same"
  "flood;$forbidden;same"
)
# Windows: a module that kills the tool leaves its exit status to Wine,
# which gives 9 or at times 0; nothing of the job may be left either way.
ended="the module's process ended during the job"
$windows && rows=(
  "exitprocess;$ended \(exit status 0\);same"
  "terminateself;$ended \(exit status 0\);same"
  "exitcall;$ended \(exit status 0\);same"
  "abortcall;$ended \(exit status 3\);same"
  "ownhandler;$ended \(exit status 0\);same"
  "writestdout;ok;same"
  "writehandles;the module's process broke the protocol;same"
  "writepast;the module (wrote past the block|crashed in crypt \(access violation\));same"
  "startprocess;ok;same"
  "openfile;ok;same"
  "killparent;killed;same"
  # What Windows confines of the hostile table: the deadline, the block
  # slots, the attributed text. Not the job object's memory limit, which
  # Wine accepts and does not enforce (a module that took memory until none
  # was given reached 9.5 GB).
  "silent;the module has not answered for 3 s;same"
  "past1;the module wrote past the block;same"
  "past16;the module wrote past the block;same"
  "past32;the module wrote past the block;same"
  "past256;the module wrote past the block;same"
  "past4096;the module wrote past the block;same"
  "before16;the module wrote past the block;same"
  "forgedtext;the module.s process broke the protocol \(a refusal it may not give: «annot write report.pdf.kz: No space left on device»\);same"
)
killedcodes=137
$windows && killedcodes="9 0"

# check ROW-NAME WANT WHAT: the run just made, against what the row wants.
check() {
  local name=$1 want=$2 what=$3
  case $want in
    # Without a filter a call that harms nothing of the host's may pass, or
    # the sanitizer's runtime in the module's process may end it.
    ok) { [ "$code" = 0 ] && [ ! -s err.txt ]; } ||
      { [ "$code" = 2 ] && oneline "module's process" && grep -qF "$(basename "${fixture[$name]}")" err.txt && untouched; } &&
      result ok || result fail "$name $what: want success or one line naming the module; $(shown)" ;;
    killed) [[ " $killedcodes " == *" $code "* ]] && untouched && [ ! -e out/new.out ] && result ok ||
      result fail "$name $what: want the tool killed; $(shown)" ;;
    *) [ "$code" = 2 ] && oneline "$want" && grep -qF "$(basename "${fixture[$name]}")" err.txt && untouched &&
      [ ! -e out/new.out ] && result ok ||
      result fail "$name $what: want exit 2, one line /$want/ naming the module, nothing left; $(shown);\
 out holds: $(ls -A out | tr '\n' ' ')" ;;
  esac
}

echo "== each late fault in a mode, in seal and in open"
for row in "${rows[@]}"; do
  IFS=';' read -r name line unfiltered <<<"$row"
  # Under ThreadSanitizer the module's threads all closing descriptor 1 at
  # once fail a check of the runtime's own (sanitizer_common.h:494, in its
  # report of a race on the descriptor), which then exits 66 or hangs.
  if [ "${sanitizer:-}" = thread ] && [ "$name" = closestdout ]; then
    echo "note: closestdout is left out under ThreadSanitizer, whose runtime fails its own check there"
    continue
  fi
  want=$line
  [ "$filtered" = 1 ] || { [ "$unfiltered" = same ] || want=$unfiltered; }
  path=${fixture[$name]}
  # A module that never answers fails its job at the deadline.
  deadline=()
  [ "$name" = silent ] && deadline=(--module-timeout 3)
  run "$path" encrypt "${deadline[@]}" --mode ctr --iv 0011223344556677 --key-file key.hex --in plain.bin --out out/existing.out --quiet
  [ "$want" = ok ] && printf 'keep me\n' >out/existing.out
  check "$name" "$want" "ctr over an old file"
  run "$path" seal "${deadline[@]}" --key-file key.hex --in plain.bin --out out/new.out --quiet
  [ "$want" = ok ] && rm -f out/new.out
  check "$name" "$want" "seal to a new file"
  run "$path" open "${deadline[@]}" --key-file key.hex --in sealed.bin --out - --threads 1 --quiet
  check "$name" "$want" "open to standard output"
  # A reply sent before the work is done hands the host the chunks and
  # their verdicts as they stand: what a module that forges its results
  # gives in any case (it computes the cipher).
  [ "$name" = outlength ] || authenticated ||
    result fail "$name open: standard output holds bytes that are not whole authenticated chunks"
  # What the system let the module do, where nothing of the host's is at stake.
  [ -e latefault.child ] && echo "note: $name: the module started a process, which made a file"
  [ -e latefault.out ] && echo "note: $name: the module made a file"
  # While it is loaded, the filter lets it open files for reading only.
  [ "$name" = openwhenloaded ] && [ "$filtered" = 1 ] && [ -e latefault.out ] &&
    result fail "openwhenloaded: the module made a file while it was loaded, under the filter"
  [ -e latefault.note ] && echo "note: $name: $(tr -d '\r' <latefault.note)"
  # A row that failed leaves the next its own old file.
  printf 'keep me\n' >out/existing.out
  rm -f out/new.out latefault.out latefault.child latefault.note
done

echo "== a write past a block that lies in the shared memory (cbc) is named as such"
run "${fixture[writepast]}" encrypt --mode cbc --iv 00112233445566778899aabbccddeeff --key-file key.hex \
  --in plain.bin --out out/existing.out --quiet
check writepast "the module wrote past the block" "cbc over an old file"

if $windows; then
  # The module's process of the tool for the module at path, as Wine runs
  # it: a process of its own, not a child of the tool's.
  # The module's whole path: other tools may run at the same time, each with
  # a module of the same name.
  modulepid() { pgrep -f -- "--internal-module-process $(sed 's/[][\\.*^$]/\\&/g' <<<"$1")( |$)" | head -n 1; }
  awaitmodule() {
    for ((i = 0; i < 200; i++)); do
      child=$(modulepid "$1")
      [ -n "$child" ] && return 0
      sleep 0.05
    done
    return 1
  }
  gone() { for ((i = 0; i < 100; i++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done; return 1; }
  # Wine turns SIGINT into Ctrl+C; after SIGKILL no handler of the tool's
  # runs, and only the job's end with its last handle ends the module's.
  echo "== Ctrl-C, SIGTERM and SIGKILL during a slow job: the module's process ends with the tool"
  for signal in INT TERM KILL; do
    "${tool[@]}" "${fixture[slowblocks]}" encrypt --mode ctr --iv 0011223344556677 --key-file key.hex --in plain.bin \
      --out out/existing.out --quiet 2>stderr &
    running=$!
    child=
    awaitmodule "${fixture[slowblocks]}" && sleep 1
    kill -s $signal $running
    wait $running
    [ -n "$child" ] && gone "$child" && untouched && result ok ||
      result fail "SIG$signal to the tool: want its module's process gone, the old file alone; child ${child:-none}\
 $(kill -0 "${child:-0}" 2>/dev/null && echo alive)"
    [ -n "$child" ] && kill -KILL "$child" 2>/dev/null
  done
  echo "== the module's process is gone once the job is"
  run "$module" encrypt --mode ctr --iv 0011223344556677 --key-file key.hex --in plain.bin --out out/new.out --quiet
  child=$(modulepid "$module")
  [ "$code" = 0 ] && { [ -z "$child" ] || gone "$child"; } && result ok ||
    result fail "a job ended: want exit 0 and its module's process gone; $(shown), child ${child:-none}"
  rm -f out/new.out
  echo "latefaults: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
fi

# The module's process of the tool running as pid: its child.
childof() { cat /proc/"$1"/task/*/children 2>/dev/null | tr ' ' '\n' | grep -m1 .; }
# Waits until the tool at pid has its module's process; its pid in child.
awaitchild() {
  child=
  for ((i = 0; i < 200; i++)); do
    child=$(childof "$1")
    [ -n "$child" ] && return 0
    sleep 0.05
  done
  return 1
}
gone() { for ((i = 0; i < 100; i++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done; return 1; }

echo "== Ctrl-C and SIGTERM during a slow job end both processes and leave nothing"
for signal in INT TERM; do
  "${tool[@]}" "${fixture[slowblocks]}" encrypt --mode ctr --iv 0011223344556677 --key-file key.hex --in plain.bin \
    --out out/existing.out --quiet 2>stderr &
  running=$!
  awaitchild $running && sleep 1
  kill -s $signal $running
  wait $running
  code=$?
  [ "$code" = $((128 + $(kill -l $signal))) ] && gone "$child" && untouched && result ok ||
    result fail "SIG$signal: want exit $((128 + $(kill -l $signal))), the module's process gone, the old file alone;\
 exit $code, child ${child:-none} $(kill -0 "${child:-0}" 2>/dev/null && echo alive)"
done

echo "== the module's process is gone once the job is, and neither process dumps core with a key"
mkfifo slow
(printf 'abcdefghijklmnop'; exec sleep 2) >slow &
writer=$!
"${tool[@]}" "$module" seal --key-file key.hex --in slow --out out/new.out --quiet 2>stderr &
running=$!
awaitchild $running
wait $running
code=$?
[ "$code" = 0 ] && [ -n "$child" ] && gone "$child" && result ok ||
  result fail "a job ended: want exit 0 and its module's process gone; exit $code, child ${child:-none}"
wait $writer 2>/dev/null
rm -f out/new.out
pattern=$(cat /proc/sys/kernel/core_pattern 2>/dev/null)
if [[ "$pattern" == \|* ]] || $emulated; then
  echo "(cores go to a program here, or qemu makes them: only the exit status is checked)"
fi
# Under qemu-user the module's process is an emulator too, which does not
# always end on a signal sent while it waits in a system call (s390x): the
# module's side is checked natively only.
whoms="tool module"
$emulated && whoms=tool
for whom in $whoms; do
  (printf 'abcdefghijklmnop'; exec sleep 5) >slow &
  writer=$!
  (ulimit -c unlimited; exec "${tool[@]}" "$module" seal --key-file key.hex --in slow --out out/new.out --quiet) \
    2>stderr &
  running=$!
  awaitchild $running
  sleep 0.3
  [ $whom = tool ] && kill -QUIT $running
  [ $whom = module ] && kill -QUIT "$child"
  wait $running
  code=$?
  kill $writer 2>/dev/null
  wait $writer 2>/dev/null
  own stderr >err.txt
  if [ $whom = tool ]; then
    [ "$code" = 131 ] && ! ls core* >/dev/null 2>&1 && result ok ||
      result fail "SIGQUIT to the tool: want exit 131 and no core; exit $code, $(ls core* 2>/dev/null)"
  else
    [ "$code" = 2 ] && oneline 'killed during the job \(quit\)' && ! ls core* >/dev/null 2>&1 && result ok ||
      result fail "SIGQUIT to the module's process: want exit 2, its line and no core; $(shown), $(ls core* 2>/dev/null)"
  fi
  rm -f core* out/new.out
done

echo "latefaults: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
