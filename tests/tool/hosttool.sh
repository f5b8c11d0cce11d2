#!/usr/bin/env bash
# The host tool through the built module, as a user runs it: its commands,
# the standard's example of every mode, key files, every kind of bad input
# and of failure, and modules that are wrong or damaged.
# Usage: hosttool.sh MODULE [FIXTURE=PATH...] -- TOOL [RUNNER...]
# (RUNNER, e.g. the Wine wrapper, runs TOOL on another platform; the
# fixtures are the modules built from tests/fixtures; the standard's values
# come in the environment as example_NAME, read from hostlib/module/example.h.)
set -u
module=$1
shift
declare -A fixture
while [ "$1" != -- ]; do fixture[${1%%=*}]=${1#*=}; shift; done
shift
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"

key=$example_key plain=$example_plaintext cipher=$example_ciphertext
makework 'chmod -R u+w "$work"'
# Key files readable by their owner only: the tool warns of any other.
umask 077
printf '%s\n' "$key" >key.hex
unhex "$key" >key.raw
printf 'not a module\n' >notamodule.so
unhex "$example_message" >message.bin

# expect CODE PATTERN ARGS...: exit code and a line of stdout matching PATTERN.
expect() {
  local want=$1 pattern=$2
  shift 2
  run "$@"
  if [ "$code" = "$want" ] && grep -qE -- "$pattern" out.txt; then result ok; else
    result fail "'$*': want exit $want with /$pattern/; $(shown)"; fi
}

# refused CODE PATTERN ARGS...: exit CODE, nothing on stdout, exactly one
# line on stderr naming the tool and matching PATTERN.
refused() {
  local want=$1 pattern=$2
  shift 2
  run "$@"
  if [ "$code" = "$want" ] && oneline "$pattern" && [ ! -s out.txt ]; then result ok; else
    result fail "'$*': want exit $want, one line /$pattern/ on stderr; $(shown)"; fi
}
bad() { refused 2 . "$@"; }


echo "== commands"
expect 0 '^selftest: [0-9]+ passed, 0 failed$' "$module" selftest
expect 0 '^name: Kuznechik$' "$module" info
expect 0 '^block size: 128 bits$' "$module" info
expect 0 "^$cipher\$" "$module" encrypt "$key" "$plain"
expect 0 "^$plain\$" "$module" decrypt "$key" "$cipher"
expect 0 "^$cipher\$" "$module" encrypt "${key^^}" "${plain^^}"
run "$module" encrypt "$key" "$plain" "$plain" 00000000000000000000000000000000
[ "$(sed -n 2p out.txt)" = "$cipher" ] && [ "$(wc -l <out.txt)" -eq 3 ] && result ok || result fail "three blocks give three lines"
expect 0 '^crypt +2 threads' "$module" bench --threads 2 --seconds 0.01 --size 1
expect 0 '^ctr +encrypt' "$module" bench --threads 2 --seconds 0.01 --size 1
expect 0 'Usage: kuznechikhost' --help
expect 0 'mode' "$module" encrypt --help
expect 0 'check' "$module" mac --help
for place in "--version" "$module info --version" "$module encrypt --mode ctr --version" "$module mac --version"; do
  # shellcheck disable=SC2086
  expect 0 '^kuznechikhost [0-9]+\.[0-9]+\.[0-9]+$' $place
done

echo "== the standard's example of every mode, both ways"
for mode in ecb cbc cfb ofb ctr; do
  var=example_$mode
  expected=${!var}
  padding=
  [ $mode = ecb ] || [ $mode = cbc ] && padding="--padding none"
  # shellcheck disable=SC2046,SC2086
  run "$module" encrypt --mode $mode --key-file key.hex $(ivof $mode) $padding --in message.bin --out $mode.bin
  [ "$code" = 0 ] && [ "$(hex $mode.bin)" = "$expected" ] && result ok ||
    result fail "$mode encrypts the example to $(hex $mode.bin 2>/dev/null), not $expected; $(shown)"
  # shellcheck disable=SC2046,SC2086
  run "$module" decrypt --mode $mode --key-file key.raw $(ivof $mode) $padding --in $mode.bin
  [ "$code" = 0 ] && cmp -s out message.bin && result ok || result fail "$mode decrypts the example back; $(shown)"
done
expect 0 "^$example_mac64\$" "$module" mac --key-file key.hex --in message.bin
expect 0 "^ok$" "$module" mac --key-file key.hex --in message.bin --check "$example_mac64"
# A tag that differs in its first byte, a middle byte or its last byte.
for at in 0 7 15; do
  digit=${example_mac64:$at:1}
  [ "$digit" = 0 ] && other=1 || other=0
  refused 1 'does not match' "$module" mac --key-file key.hex --in message.bin \
    --check "${example_mac64:0:$at}$other${example_mac64:$((at + 1))}"
done
expect 0 "^${example_mac64:0:8}" "$module" mac --key-file key.hex --in message.bin --bits 128
# The key from standard input, the data from a file.
run "$module" encrypt --mode ctr --key-file - --iv "$example_ctriv" --in message.bin <key.hex
[ "$code" = 0 ] && [ "$(hex out)" = "$example_ctr" ] && result ok || result fail "--key-file - reads standard input; $(shown)"

echo "== key files"
printf '%s' "$key" >nonewline.hex
printf '%s\r\n' "${key^^}" >crlf.hex
head -c 31 key.raw >short.raw
{ cat key.raw; printf 'x'; } >long.raw
printf '%s\n\n' "$key" >twolines.hex
printf '%sg\n' "${key:0:63}" >badchar.hex
printf '%s0\n' "$key" >longhex.hex
: >empty.key
mkdir folder.key
for good in key.hex key.raw nonewline.hex crlf.hex; do
  run "$module" encrypt --mode ctr --key-file $good --iv "$example_ctriv" --in message.bin
  [ "$code" = 0 ] && [ "$(hex out)" = "$example_ctr" ] && result ok || result fail "key file $good; $(shown)"
done
for badkey in "short.raw:31 bytes" "long.raw:33 bytes" "twolines.hex:66 bytes" "badchar.hex:position 64" \
  "longhex.hex:66 bytes" "empty.key:0 bytes" "missing.key:missing.key" "folder.key:folder.key"; do
  refused 2 "${badkey#*:}" "$module" encrypt --mode ctr --key-file "${badkey%%:*}" --iv "$example_ctriv" --in message.bin
  # Nothing of the key in any message: no 8 of its hex digits in a row.
  for ((i = 0; i < 56; i += 8)); do
    grep -qi "${key:$i:8}" err.txt && { result fail "the message shows the key: $(cat err.txt)"; break; }
  done
done

echo "== bad usage and input: exit 2, one line"
bad
bad "$module"
bad "$work/missing.so" info
bad notamodule.so info
bad "${fixture[incomplete]}" selftest
bad "$module" frobnicate
bad "$module" info extra
bad "$module" selftest --verbose
bad "$module" encrypt
bad "$module" encrypt "$key"
bad "$module" encrypt "${key:0:62}" "$plain"
bad "$module" encrypt "${key}00" "$plain"
bad "$module" encrypt "${key:0:63}g" "$plain"
bad "$module" decrypt "$key" "${plain:0:31}"
bad "$module" decrypt "$key" "$plain" "${plain:0:30}zz"
bad "$module" decrypt "$key" "$plain "
bad "$module" bench --threads
bad "$module" bench --threads many
bad "$module" bench --fast
bad "$module" encrypt --mode xts --key-file key.hex --in message.bin
bad "$module" encrypt --mode ctr --iv "$example_ctriv" --in message.bin
bad "$module" encrypt --mode cbc --key-file key.hex --in message.bin
bad "$module" encrypt --mode ecb --key-file key.hex --iv "$example_ctriv" --in message.bin
bad "$module" encrypt --mode ctr --key-file key.hex --iv "$example_iv" --in message.bin
bad "$module" encrypt --mode cbc --key-file key.hex --iv "${example_iv:0:48}" --in message.bin
bad "$module" encrypt --mode ofb --key-file key.hex --iv "${example_iv:0:31}x" --in message.bin
bad "$module" encrypt --mode ctr --key-file key.hex --iv "$example_ctriv" --padding none --in message.bin
bad "$module" encrypt --mode ecb --key-file key.hex --padding pkcs7 --in message.bin
bad "$module" encrypt --mode ctr --key-file - --iv "$example_ctriv"
bad "$module" encrypt --mode ctr --key-file key.hex --iv "$example_ctriv" "$key" "$plain"
bad "$module" encrypt --key-file key.hex "$key" "$plain"
bad "$module" encrypt --mode ctr --key-file key.hex --iv "$example_ctriv" --in message.bin --out message.bin
bad "$module" mac --in message.bin
bad "$module" mac --key-file key.hex --in message.bin --bits 12
bad "$module" mac --key-file key.hex --in message.bin --check 336f
bad "$module" encrypt --mode ecb --key-file key.hex --padding none --in key.hex
grep -qi "${key:0:8}" err.txt && result fail "a message shows the key"

echo "== wrong and damaged modules"
refused 2 'block size of 64 bits' "${fixture[wrongsize]}" encrypt --mode ctr --key-file key.hex --iv "$example_ctriv" --in message.bin
refused 2 'block size of 64 bits' "${fixture[wrongsize]}" mac --key-file key.hex --in message.bin
refused 2 'block size of 64 bits' "${fixture[wrongsize]}" encrypt "$key" "$plain"
refused 2 'block size of 64 bits' "${fixture[wrongsize]}" info
for fault in faulty1 faulty2; do
  run "${fixture[$fault]}" selftest
  [ "$code" = 1 ] && grep -qE '^FAIL +1000 random blocks' out.txt && grep -qE '^selftest: [0-9]+ passed, [1-9][0-9]* failed$' out.txt &&
    result ok || result fail "selftest on the module with fault $fault: want exit 1 and a FAIL line for the random blocks; $(shown)"
done
# bench's inputs are random, fresh for each run: the module that ends its
# process on one block given over and over runs through every mode of it,
# and ECB over a file of one repeated block meets its end.
# abort() is a crash on Linux; on Windows it ends the process with status 3.
head -c 65536 /dev/zero >zeros.bin
aborted='crashed in crypt'
$windows && aborted='ended during the job \(exit status 3\)'
refused 2 "$aborted" "${fixture[repeating]}" encrypt --mode ecb --padding none --key-file key.hex --in zeros.bin
for round in 1 2; do
  expect 0 '^mac ' "${fixture[repeating]}" bench --threads 2 --seconds 0.01 --size 1
done
size=$(wc -c <"$module")
for cut in 64 $((size / 3)) $((size - 100)); do
  head -c $cut "$module" >truncated-$cut.so
  refused 2 'cannot load' truncated-$cut.so info
done
# Its export comes from a library of its own folder. On Linux the module's
# process loads no library outside the system's folders; Windows loads it,
# and finds the export is not the module's own.
borrowed='could not be loaded from the system.s folders: .libdonor.so'
$windows && borrowed='not the module.s own'
refused 2 "$borrowed" "${fixture[borrowed]}" info
if ! $windows; then
  # A bare name is the file in this folder, never a library of that name on
  # the search path: a decoy on LD_LIBRARY_PATH would report another name.
  mkdir decoy here
  cp "${fixture[wrongsize]}" decoy/libkuznechik.so
  cp "$module" here/libkuznechik.so
  (cd here && LD_LIBRARY_PATH="$work/decoy" "${tool[@]}" libkuznechik.so info >../out 2>../err)
  grep -qx 'name: Kuznechik' out && result ok || result fail "a bare module name loaded $(cat out err)"
  (cd decoy && "${tool[@]}" libkuznechik.so info >../out 2>../err)
  grep -q 'block size of 64 bits' err && result ok || result fail "the decoy itself: $(cat out err)"
fi

echo "== padding errors, failures, and what is left behind"
printf 'keep me\n' >existing.out
# ECB ciphertext of the message without padding: its last block, decrypted,
# is no padding at all.
run "$module" decrypt --mode ecb --key-file key.hex --in ecb.bin --out existing.out
[ "$code" = 1 ] && grep -q 'bad padding' err.txt && [ "$(cat existing.out)" = "keep me" ] && result ok ||
  result fail "bad padding (a last block with no 80): want exit 1 and the existing output kept; $(shown)"
head -c 60 ecb.bin >cut.bin
run "$module" decrypt --mode cbc --key-file key.hex --iv "$example_iv" --in cut.bin --out existing.out
[ "$code" = 1 ] && grep -q 'not a whole number' err.txt && [ "$(cat existing.out)" = "keep me" ] && result ok ||
  result fail "bad padding (a wrong length): want exit 1 and the existing output kept; $(shown)"
run "$module" decrypt --mode ecb --key-file key.hex --in ecb.bin --out new.out
[ "$code" = 1 ] && [ ! -e new.out ] && result ok || result fail "bad padding leaves no new file; $(shown)"
run "$module" encrypt --mode ecb --key-file key.hex --padding none --in key.hex --out new.out
[ "$code" = 2 ] && [ ! -e new.out ] && result ok || result fail "--padding none on 65 bytes; $(shown)"
refused 2 'cannot open' "$module" encrypt --mode ctr --key-file key.hex --iv "$example_ctriv" --in missing.bin
refused 2 'cannot create' "$module" encrypt --mode ctr --key-file key.hex --iv "$example_ctriv" --in message.bin \
  --out nofolder/x.bin
leftovers=$(ls -A | grep -E '^\.|\.tmp$' | tr '\n' ' ')
[ -z "$leftovers" ] && result ok || result fail "temporary files left behind: $leftovers"
if ! $windows; then
  refused 3 'No space left on device' "$module" encrypt --mode ctr --key-file key.hex --iv "$example_ctriv" \
    --in message.bin --out /dev/full
  refused 3 'cannot create|Permission denied|No such file' "$module" encrypt --mode ctr --key-file key.hex \
    --iv "$example_ctriv" --in message.bin --out /proc/kuznechik.bin
  "${tool[@]}" "$module" encrypt --mode ctr --key-file key.hex --iv "$example_ctriv" --in message.bin >&- 2>err
  code=$?
  [ "$code" = 3 ] && grep -q 'standard output is closed' err && result ok || result fail "closed standard output: exit $code, $(cat err)"
  "${tool[@]}" "$module" mac --key-file key.hex --in message.bin >/dev/full 2>err
  code=$?
  [ "$code" = 3 ] && grep -q 'No space left' err && result ok || result fail "mac to a full standard output: exit $code, $(cat err)"
  ln -s message.bin link.bin
  refused 2 'names the input' "$module" encrypt --mode ctr --key-file key.hex --iv "$example_ctriv" --in message.bin \
    --out link.bin
  refused 2 'names the input' "$module" encrypt --mode ctr --key-file key.hex --iv "$example_ctriv" --out message.bin \
    <message.bin
  # Interrupted: the tool reads a pipe that stays open, and is stopped by a
  # signal; the file it would replace is untouched, no temporary is left.
  mkfifo slow
  (printf 'abc'; exec sleep 30) >slow 2>/dev/null &
  writer=$!
  "${tool[@]}" "$module" encrypt --mode ctr --key-file key.hex --iv "$example_ctriv" --in slow --out existing.out 2>err &
  running=$!
  sleep 1
  kill -TERM $running
  wait $running
  code=$?
  kill $writer 2>/dev/null
  leftovers=$(ls -A | grep -E '^\.' | tr '\n' ' ')
  [ "$code" -ne 0 ] && [ "$(cat existing.out)" = "keep me" ] && [ -z "$leftovers" ] && result ok ||
    result fail "interrupted by SIGTERM: exit $code, existing file '$(cat existing.out)', left: $leftovers"
fi

if ! $windows && command -v script >/dev/null 2>&1; then
  # The progress line: on a terminal (script gives the tool one) for 8 MiB,
  # drawn and cleared; never with --quiet, never when standard error is no
  # terminal.
  head -c $((8 << 20)) /dev/zero >eight.bin
  printf -v command '%q ' "${tool[@]}" "$module" encrypt --mode ctr --key-file key.hex --iv "$example_ctriv" \
    --in eight.bin --out eight.enc --threads 1
  script -qec "$command" /dev/null | sed -z "s/${unconfined#^}[^\n]*\n//" >terminal.txt
  # MB of 10^6 bytes, as the rates; no estimate in the first second.
  grep -qE 'MB of 8\.4 MB +[0-9]+%' terminal.txt && ! grep -q 'MiB' terminal.txt &&
    [ "$(tail -c 1 terminal.txt)" = $'\r' ] && result ok ||
    result fail "no progress line on a terminal: $(head -c 200 terminal.txt | tr '\r' '|')"
  script -qec "$command --quiet" /dev/null | sed -z "s/${unconfined#^}[^\n]*\n//" >terminal.txt
  [ ! -s terminal.txt ] && result ok || result fail "--quiet still draws: $(head -c 200 terminal.txt | tr '\r' '|')"
  run "$module" encrypt --mode ctr --key-file key.hex --iv "$example_ctriv" --in eight.bin --out eight.enc
  [ "$code" = 0 ] && [ ! -s err.txt ] && result ok || result fail "progress drawn to a file: $(shown)"
fi
if ! $windows && ! $emulated && [ -z "${sanitizer:-}" ]; then
  # More threads than the process may make (its address space capped): the
  # bench waits for the threads it did start and says what went wrong.
  (ulimit -v 300000 && "${tool[@]}" "$module" bench --threads 1024 --seconds 0.01 --size 1 >out 2>err)
  code=$?
  [ "$code" = 3 ] && grep -q 'refused some of the 1024 threads' err && result ok ||
    result fail "bench on more threads than the system gives: exit $code, $(cat err)"
fi

finish hosttool
