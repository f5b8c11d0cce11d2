#!/usr/bin/env bash
# The command-line conventions of the host tool, as tables of cases: '-' for
# every file option, how the module is found (and that the commands that need
# none load none), one line per error with no key in it, the tool's own words
# for help and errors, short options, empty numeric values, binary output
# kept off a terminal, the key file's permissions, output through a symbolic
# link and standard output that is the input, the sealing commands; on
# Linux the default thread count under taskset and the progress line on a
# terminal (no estimate in the first second, a line end on SIGINT).
# Usage: conventions.sh MODULE -- TOOL [RUNNER...]
# (the standard's values come in the environment as example_NAME.)
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"
runner=("${tool[@]:0:${#tool[@]}-1}")

makework
umask 077
key=$example_key ctriv=$example_ctriv
printf '%s\n' "$key" >key.hex
unhex "$example_message" >message.bin
printf '%s\n' "${key:0:32}" >key32n.hex
printf '%s\r\n' "${key:0:32}" >key32rn.hex
mkdir folder
printf 'not a module\n' >notamodule.so
head -c 200000 /dev/urandom >large.bin
"${tool[@]}" keygen --out sealing.key 2>/dev/null
"${tool[@]}" --module "$module" seal -k sealing.key -i large.bin -o large.sealed 2>/dev/null
"${tool[@]}" --module "$module" seal -k sealing.key -i message.bin -o message.sealed 2>/dev/null
ctr=(encrypt --mode ctr --iv "$ctriv")

# keyfree: no 8 hex digits of the key in a row on stderr.
keyfree() {
  local i
  for ((i = 0; i < 64; i += 8)); do grep -qi "${key:$i:8}" err.txt && return 1; done
  return 0
}

echo "== refused: the exit status, one line in the tool's words, no key, nothing on standard output"
# exit | stderr (ERE) | arguments
refusals=(
  "2|keys are read from files only: --key-file PATH|$module ${ctr[*]} --key $key --in message.bin"
  "2|keys are read from files only: --key-file PATH|$module ${ctr[*]} -K $key --in message.bin"
  "2|keys are read from files only|$module ${ctr[*]} --key=$key --in message.bin"
  "2|^kuznechikhost: --key-file takes the path of a key file|$module ${ctr[*]} --key-file $key --in message.bin"
  "2|the key must be 64 hex digits|$module encrypt ${key:0:62} $example_plaintext"
  "2|the key must be 64 hex digits|$module encrypt ${key:0:63}g $example_plaintext"
  "2|unknown option '--mdoe'; did you mean --mode\?$|$module encrypt --mdoe ctr --key-file key.hex --iv $ctriv"
  "2|unknown command 'encrpyt'; did you mean encrypt\?$|$module encrpyt --mode ctr --key-file key.hex --iv $ctriv"
  "2|unknown command 'slefest'; did you mean selftest\?$|slefest"
  "2|unknown command 'frobnicate'|$module frobnicate"
  "2|--key-file is given more than once|$module ${ctr[*]} --key-file key.hex --key-file key.hex --in message.bin"
  "2|--threads needs a value: N$|$module ${ctr[*]} --key-file key.hex --in message.bin --threads"
  "2|--threads needs a value: N$|$module ${ctr[*]} --key-file key.hex --in message.bin --threads="
  "2|--threads needs a value|$module ${ctr[*]} --key-file key.hex --in message.bin --threads ''"
  "2|--bits needs a value|$module mac --key-file key.hex --in message.bin --bits ''"
  "2|--seconds needs a value|$module bench --seconds ''"
  "2|--size needs a value|$module bench --size ''"
  "2|--in needs a value: FILE$|$module ${ctr[*]} --key-file key.hex --in ''"
  "2|--module needs a value: FILE$|info --module ''"
  "2|the module is given twice|$module info --module $module"
  "2|no command given after the module|$module"
  "2|with --key-file -, give the data with --in FILE|$module encrypt --mode ecb --key-file - --in -"
  "2|keygen needs --out FILE|keygen"
  "2|exists; keygen never replaces a file|keygen --out sealing.key"
  "2|notamodule.so|--module notamodule.so info"
  "2|notamodule.so|info --module notamodule.so"
  "2|exists; keygen never replaces a file|--module notamodule.so keygen --out sealing.key"
  "1|not a sealed file|$module open --key-file sealing.key --in message.bin --out never.bin"
  "1|wrong key|$module open --key-file key.hex --in large.sealed --out never.bin"
  "2|cannot open|$module open --key-file sealing.key --in missing.sealed --out never.bin"
  "2|missing.key|$module open --key-file missing.key --in large.sealed --out never.bin"
  "2|--out takes one input; seal writes each of several beside its input$|$module seal -k sealing.key message.bin large.bin -o never.bin"
  "2|--out takes one input; open writes each of several beside its input$|$module open -k sealing.key a.kz b.kz -o never.bin"
  "2|- \\(standard input\\) cannot be one of several inputs|$module seal -k sealing.key message.bin - -o never.bin"
  "2|the input message.sealed does not end in .kz: open it alone with --out FILE$|$module open -k sealing.key message.sealed"
  "2|${ctr[0]} --mode ctr takes one input file, got 'message.bin' and 'large.bin': an IV must never serve two files under one key|$module ${ctr[*]} -k key.hex message.bin large.bin -o never.bin"
  "2|the input is given twice|$module seal -k sealing.key -i message.bin message.bin -o never.bin"
  "2|the input is given twice|$module ${ctr[*]} -k key.hex -i message.bin message.bin -o never.bin"
  "2|cannot open missing.bin|$module seal -k sealing.key missing.bin -o never.bin"
  "2|cannot open missing.bin|$module ${ctr[*]} -k key.hex missing.bin -o never.bin"
  "2|cannot [a-z]+ folder|$module seal -k sealing.key -i folder -o never.bin"
  "2|cannot [a-z]+ folder|$module mac -k key.hex folder"
  "2|the key file folder is a folder|$module seal -k folder -i message.bin -o never.bin"
  "2|cannot open the key file missing.key|$module mac -k missing.key -i message.bin"
  "2|cannot load missing.so|--module missing.so info"
  "2|cannot load folder|--module folder info"
  "2|key32n.hex looks like 128 bits in hex|$module seal -k key32n.hex -i message.bin -o never.bin"
  "2|key32rn.hex looks like 128 bits in hex|$module mac -k key32rn.hex -i message.bin"
  "2|--check needs the MAC as 16 hex digits .*; for a 128-bit MAC give --bits 128$|$module mac -k key.hex -i message.bin --check ${key:0:32}"
  "2|--check needs the MAC as 16 hex digits .*; for a 96-bit MAC give --bits 96$|$module mac -k key.hex -i message.bin --check a1b2c3d4e5f6a7b8c9d0e1f2"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r want pattern arguments <<<"$row"
  eval "run $arguments"
  [ "$code" = "$want" ] && oneline "$pattern" && keyfree && [ ! -s out ] && [ ! -e never.bin ] && result ok ||
    result fail "'$arguments': want exit $want and one line /$pattern/ with no key; $(shown)"
done
# A path with control characters: shown escaped, on its one line.
run "$module" "${ctr[@]}" --key-file key.hex --in $'new\nline\033[31m.bin'
[ "$code" = 2 ] && oneline 'new\\nline\\x1b\[31m\.bin' && result ok || result fail "a path with control characters: $(shown)"
# The last refusals' messages: no CLI11 text anywhere.
for arguments in "encrypt --in a --in b" "bench --threads" "mac" "info extra" "--frob info"; do
  eval "run $arguments"
  [ "$code" = 2 ] && ! grep -qE 'At Most|required but|TEXT|not expected|was not|Run with' err.txt && result ok ||
    result fail "'$arguments' in CLI11's words: $(shown)"
done

echo "== jobs that run: '-' for every file option, short options, where the module comes from"
# test on the output (out is standard output) | environment | arguments
mkdir -p prefix/bin prefix/lib
if $windows; then
  cp "${tool[-1]}" prefix/bin/kuznechikhost.exe && cp "$module" prefix/bin/kuznechik.dll
  installed=("${runner[@]}" "$work/prefix/bin/kuznechikhost.exe")
else
  cp "${tool[-1]}" prefix/bin/kuznechikhost && cp "$module" prefix/lib/libkuznechik.so
  installed=("${runner[@]}" "$work/prefix/bin/kuznechikhost")
fi
jobs=(
  "[ \"\$(hex out)\" = $example_ctr ]||$module ${ctr[*]} --key-file key.hex --in - --out - <message.bin"
  "[ \"\$(hex out)\" = $example_ctr ]||$module ${ctr[*]} --key-file - --in message.bin <key.hex"
  "[ \"\$(hex out)\" = $example_ctr ]||$module encrypt -m ctr -k key.hex --iv $ctriv -i message.bin -o - -t 2 -q"
  "[ \"\$(hex short.bin)\" = $example_ctr ]||$module encrypt -m ctr -k key.hex --iv $ctriv -i message.bin -o short.bin"
  "grep -qx $example_mac64 out||$module mac --key-file key.hex --in - <message.bin"
  "grep -qx 'name: Kuznechik' out||--module $module info"
  "grep -qx 'name: Kuznechik' out||info --module $module"
  "grep -qx 'name: Kuznechik' out||$module info"
  "grep -qx 'name: Kuznechik' out|KUZNECHIK_MODULE=$module|info"
  "grep -qx 'name: Kuznechik' out|KUZNECHIK_MODULE=$work/notamodule.so|--module $module info"
  "grep -q 'Usage: kuznechikhost' out|KUZNECHIK_MODULE=$work/notamodule.so|--help"
  "grep -q 'Usage: kuznechikhost' out|KUZNECHIK_MODULE=$work/notamodule.so|seal --help"
  "grep -qE '^kuznechikhost [0-9.]+$' out|KUZNECHIK_MODULE=$work/notamodule.so|--version"
  "[ \$(wc -c <new.key) = 32 ]|KUZNECHIK_MODULE=$work/notamodule.so|keygen --out new.key"
  "[ \$(wc -c <out) = 32 ]|KUZNECHIK_MODULE=$work/notamodule.so|keygen -o -"
)
for row in "${jobs[@]}"; do
  IFS='|' read -r check environment arguments <<<"$row"
  eval "${environment:+export $environment;} run $arguments"
  [ -n "$environment" ] && unset "${environment%%=*}"
  [ "$code" = 0 ] && eval "$check" && ! grep -q . <(grep -v 'wrote a new key' err.txt) && result ok ||
    result fail "'$environment $arguments': want exit 0 and $check; $(shown)"
done
# Without --module and KUZNECHIK_MODULE: the module installed with the tool,
# wherever the tool is; a missing one is named.
(cd / && env -u KUZNECHIK_MODULE "${installed[@]}" info >"$work/out" 2>"$work/err")
grep -qx 'name: Kuznechik' out && result ok || result fail "the installed module: $(cat out err)"
rm -f prefix/lib/libkuznechik.so prefix/bin/kuznechik.dll
(cd / && env -u KUZNECHIK_MODULE "${installed[@]}" info >"$work/out" 2>"$work/err")
ran
[ "$code" = 2 ] && oneline '(lib/libkuznechik.so|kuznechik.dll).*; give --module FILE or set KUZNECHIK_MODULE$' &&
  result ok ||
  result fail "no installed module: want exit 2 naming it; $(shown)"

echo "== no run of 32 hex digits in a message, whatever option it came with"
# Values of 31, 32 and 64 hex digits (of the key) as a key file's path, bare
# and as ./VALUE, and as a bad option value; 31 may be shown, more may not.
for digits in 31 32 64; do
  value=${key:0:$digits}
  for arguments in "--key-file $value -i message.bin" "--key-file ./$value -i message.bin" "-k key.hex -i ./$value" \
    "-k key.hex -i message.bin --threads $value" "-k key.hex -i message.bin --mode $value"; do
    eval "run $module seal $arguments -o never.bin"
    [ "$code" = 2 ] && [ "$(wc -l <err.txt)" = 1 ] && ! grep -qE '[0-9a-fA-F]{32}' err.txt && [ ! -e never.bin ] &&
      result ok || result fail "'seal $arguments' with $digits hex digits: want exit 2 and no 32 of them shown; $(shown)"
  done
done

echo "== the habits of age and cat: the input as an argument and '-', plaintext to a pipe's end, | head"
# test on the output (out is standard output) | arguments
habits=(
  "cmp -s out opened.expected|$module open -k sealing.key -o - message.sealed"
  "cmp -s out opened.expected|$module open -k sealing.key - <message.sealed"
  "cmp -s out opened.expected|$module open -k sealing.key -o - -- message.sealed"
  "[ \"\$(hex out)\" = $example_ctr ]|$module ${ctr[*]} -k key.hex message.bin"
  "[ \"\$(hex out)\" = $example_ctr ]|$module ${ctr[*]} -k key.hex - <message.bin"
  "grep -qx $example_mac64 out|$module mac -k key.hex message.bin"
)
cp message.bin opened.expected
for row in "${habits[@]}"; do
  IFS='|' read -r check arguments <<<"$row"
  eval "run $arguments"
  [ "$code" = 0 ] && eval "$check" && [ ! -s err.txt ] && result ok ||
    result fail "'$arguments': want exit 0 and $check; $(shown)"
done
"${tool[@]}" "$module" seal -k sealing.key - <message.bin 2>err | "${tool[@]}" "$module" open -k sealing.key - >out 2>>err
cmp -s out message.bin && [ -z "$(own err)" ] && result ok || result fail "seal - | open -: $(cat err)"

# | head: the tool ends as cat does, without a word and with status 141: by
# SIGPIPE on Linux, by its exit status on Windows, which has no such signal.
head -c $((8 << 20)) /dev/zero >zeros.bin
for arguments in "${ctr[*]} -k key.hex zeros.bin" "decrypt --mode ctr --iv $ctriv -k key.hex zeros.bin" \
  "seal -k sealing.key -o - zeros.bin" "open -k sealing.key -o - large.sealed"; do
  # shellcheck disable=SC2086
  "${tool[@]}" "$module" $arguments -q 2>err | head -c 10 >/dev/null
  code=${PIPESTATUS[0]}
  [ "$code" = 141 ] && [ ! -s err ] && result ok || result fail "'$arguments | head': exit $code; $(cat err)"
done

echo "== help in the tool's words"
# command | what its help must show (ERE, one per line)
helps=(
  "encrypt|^Usage: kuznechikhost \[--module FILE\] encrypt --mode MODE --key-file FILE|-m, --mode MODE|-k, --key-file FILE|--iv HEX|-i, --in FILE|-o, --out FILE|-t, --threads N|-q, --quiet|A key file holds"
  "mac|^Usage: kuznechikhost \[--module FILE\] mac --key-file FILE|--bits N|--check HEX|A key file holds"
  "seal|^Usage: kuznechikhost \[--module FILE\] seal --key-file FILE|-o, --out FILE|A key file holds|for nothing else"
  "open|^Usage: kuznechikhost \[--module FILE\] open --key-file FILE|A key file holds"
  "keygen|^Usage: kuznechikhost keygen --out FILE|-o, --out FILE"
  "publickey|^Usage: kuznechikhost publickey --key-file FILE|-k, --key-file FILE"
  "bench|^Usage: kuznechikhost \[--module FILE\] bench|-t, --threads N"
  "info|^Usage: kuznechikhost \[--module FILE\] info$"
)
for row in "${helps[@]}"; do
  IFS='|' read -r -a wanted <<<"$row"
  run "${wanted[0]}" --help
  tr -d '\r' <out >help.txt
  missing=
  for pattern in "${wanted[@]:1}"; do grep -qE -- "$pattern" help.txt || missing+=" /$pattern/"; done
  # Footers only where a key is taken; never CLI11's words for values.
  case ${wanted[0]} in encrypt | decrypt | mac | seal | open) ;; *) grep -q 'A key file holds' help.txt && missing+=" (a key footer)" ;; esac
  grep -qE 'TEXT|UINT|\[Option Group' help.txt && missing+=" (CLI11's words)"
  [ "$code" = 0 ] && [ -z "$missing" ] && result ok || result fail "${wanted[0]} --help lacks$missing; $(shown)"
done
# The options in the order given: encrypt's as its usage line has them.
run encrypt --help
order=$(tr -d '\r' <out | grep -oE '^  (-[a-z], |    )--[a-z-]+' | sed 's/.*--/--/' | tr '\n' ' ')
[ "$order" = "--mode --key-file --iv --in --out --padding --threads --quiet --force --help " ] && result ok ||
  result fail "encrypt's options in the order '$order'"

echo "== sealed files"
run "$module" open --key-file sealing.key --in large.sealed --out opened.bin
[ "$code" = 0 ] && cmp -s opened.bin large.bin && result ok || result fail "seal and open: $(shown)"
"${tool[@]}" "$module" seal --key-file sealing.key --in - --out - <large.bin 2>err |
  "${tool[@]}" "$module" open --key-file sealing.key --in - --out - >out 2>>err
cmp -s out large.bin && [ -z "$(own err)" ] && result ok || result fail "seal and open through pipes: $(cat err)"
# A flipped bit in the third chunk: to a file nothing, to a stream the first
# two chunks alone, exactly.
size=$(wc -c <large.sealed)
offset=$((size - 10000))
{ head -c $offset large.sealed; tail -c +$((offset + 1)) large.sealed | head -c 1 | tr '\000-\377' '\001-\377\000'; tail -c +$((offset + 2)) large.sealed; } >flipped.sealed
run "$module" open --key-file sealing.key --in flipped.sealed --out never.bin
[ "$code" = 1 ] && oneline 'chunk 3|chunk 2' && [ ! -e never.bin ] && result ok || result fail "a flipped bit, to a file: $(shown)"
run "$module" open --key-file sealing.key --in flipped.sealed
head -c $(wc -c <out) large.bin >prefix.bin
[ "$code" = 1 ] && oneline 'chunk' && [ "$(wc -c <out)" = $((2 << 16)) ] && cmp -s out prefix.bin && result ok ||
  result fail "a flipped bit, to a stream: want the first two chunks alone; $(wc -c <out) bytes; $(shown)"
for threads in 1 3; do
  run "$module" seal --key-file sealing.key --in large.bin --out t$threads.sealed --threads $threads &&
    run "$module" open --key-file sealing.key --in t$threads.sealed --out t$threads.bin --threads $threads
  [ "$code" = 0 ] && cmp -s t$threads.bin large.bin && result ok || result fail "seal and open on $threads threads: $(shown)"
done

if ! $windows; then
  echo "== Linux: the key file's permissions, symbolic links, standard output as the input, a full standard output"
  [ "$(stat -c %a sealing.key)" = 600 ] && result ok || result fail "keygen made a key of mode $(stat -c %a sealing.key)"
  cp key.hex open.hex
  chmod 644 open.hex
  run "$module" "${ctr[@]}" --key-file open.hex --in message.bin
  [ "$code" = 0 ] && [ "$(hex out)" = "$example_ctr" ] && oneline '^kuznechikhost: warning: .*open\.hex' && keyfree &&
    result ok || result fail "a key file others can read: want the job and one warning; $(shown)"
  printf 'old' >target.bin
  ln -s target.bin link.bin
  run "$module" "${ctr[@]}" --key-file key.hex --in message.bin --out link.bin
  [ "$code" = 0 ] && [ -L link.bin ] && [ "$(hex target.bin)" = "$example_ctr" ] && result ok ||
    result fail "--out through a symbolic link: $(ls -l link.bin target.bin); $(shown)"
  cp message.bin same.bin
  "${tool[@]}" "$module" "${ctr[@]}" --key-file key.hex --in same.bin >>same.bin 2>err
  ran
  [ "$code" = 2 ] && oneline 'names the input file' && cmp -s same.bin message.bin && result ok ||
    result fail "standard output that is the input: $(shown)"
  for arguments in "$module info" "$module mac --key-file key.hex --in message.bin"; do
    # shellcheck disable=SC2086
    "${tool[@]}" $arguments >/dev/full 2>err
    ran
    [ "$code" = 3 ] && oneline 'No space left on device$' && result ok || result fail "'$arguments' to a full standard output: $(shown)"
  done
  "${tool[@]}" "$module" info >&- 2>err
  ran
  [ "$code" = 3 ] && oneline 'standard output is closed$' && result ok || result fail "info to a closed standard output: $(shown)"

  echo "== Linux: the default thread count from the affinity mask"
  # Two of the processors this process may use: bench's measurements on
  # many threads use the default count, 2, not one per processor.
  two=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))' 2>/dev/null)
  if command -v taskset >/dev/null 2>&1 && [[ $two == *,* ]] && [ "$(nproc)" -gt 2 ]; then
    taskset -c "$two" "${tool[@]}" "$module" bench --seconds 0.01 --size 1 >out 2>err
    code=$?
    most=$(grep -oE '[0-9]+ threads' out | sort -n | tail -1)
    [ "$code" = 0 ] && [ "$most" = "2 threads" ] && result ok ||
      result fail "bench on processors $two: want 2 threads at most; exit $code, '$most'; $(head -c 300 err)"
  else
    echo "SKIPPED: no taskset, python3 or more than two processors for the affinity case"
  fi

  echo "== Linux: a FIFO as the key file, waited on for its writer"
  mkfifo key.fifo
  # A writer that comes a second late and writes nothing: empty, once it has gone.
  (sleep 1; : >key.fifo) &
  timeout 20 "${tool[@]}" "$module" seal -k key.fifo -i message.bin -o never.bin >out 2>err
  code=$?
  own err >err.txt
  [ "$code" = 2 ] && oneline 'the key file key.fifo is empty' && [ ! -e never.bin ] && result ok ||
    result fail "a FIFO key file whose writer writes nothing: want exit 2, 'is empty'; $(shown)"
  # A writer that comes a second late with the key: read, and the file sealed under it.
  (sleep 1; cat key.hex >key.fifo) &
  timeout 20 "${tool[@]}" "$module" seal -k key.fifo -i message.bin -o fromfifo.kz >out 2>err
  code=$?
  tr -d '\r' <err >err.txt
  [ "$code" = 0 ] && "${tool[@]}" "$module" open -k key.hex -i fromfifo.kz -o fromfifo.bin 2>/dev/null &&
    cmp -s fromfifo.bin message.bin && result ok ||
    result fail "a FIFO key file whose writer is late: want it waited for and the key read; $(shown)"
  wait

  echo "== Linux: binary output to a terminal"
  if command -v python3 >/dev/null 2>&1; then
    # onterminal ARGS...: the tool with standard output on a pseudo-terminal;
    # what reached the terminal goes to terminal.out, stderr to err.
    onterminal() {
      python3 - "${tool[@]}" "$@" <<'EOF'
import os, pty, subprocess, sys
master, slave = pty.openpty()
with open("err", "wb") as err:
    code = subprocess.call(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=slave, stderr=err)
os.close(slave)
os.set_blocking(master, False)
shown = b""
try:
    while True:
        chunk = os.read(master, 65536)
        if not chunk:
            break
        shown += chunk
except OSError:
    pass
open("terminal.out", "wb").write(shown)
sys.exit(code)
EOF
      ran
    }
    # exit | stderr (ERE; empty: none) | arguments
    terminals=(
      "2|standard output is a terminal|$module ${ctr[*]} --key-file key.hex --in message.bin"
      "2|standard output is a terminal|$module seal --key-file sealing.key --in message.bin"
      "0||$module decrypt --mode ctr --iv $ctriv --key-file key.hex --in message.bin"
      "0||$module open --key-file sealing.key --in message.sealed"
      "2|never written to a terminal|keygen --out -"
      "0||$module ${ctr[*]} --key-file key.hex --in message.bin --out -"
      "0||$module info"
    )
    for row in "${terminals[@]}"; do
      IFS='|' read -r want pattern arguments <<<"$row"
      eval "onterminal $arguments"
      if [ -n "$pattern" ]; then
        [ "$code" = "$want" ] && oneline "$pattern" && [ ! -s terminal.out ] && result ok ||
          result fail "'$arguments' to a terminal: want exit $want, /$pattern/, nothing shown; $(shown)"
      else
        [ "$code" = "$want" ] && [ ! -s err.txt ] && [ -s terminal.out ] && result ok ||
          result fail "'$arguments' to a terminal: want it written; $(shown)"
      fi
    done

    echo "== Linux: the progress line on a terminal, interrupted"
    # A job with standard error on a pseudo-terminal, and the times its
    # redraws arrive; SIGINT once the line shows the time left. What was
    # drawn in the first 0.9 s (by this clock, which starts before the
    # tool's) shows no rate and no time left; the interrupted line ends
    # with a line end; the job ends by the signal.
    head -c $((160 << 20)) /dev/zero >huge.bin
    python3 - "${tool[@]}" "$module" "${ctr[@]}" -k key.hex -i huge.bin -o huge.out -t 1 >progress.txt <<'EOF'
import os, select, signal, subprocess, sys, time
import pty
master, slave = pty.openpty()
start = time.monotonic()
child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
os.close(slave)
shown, early, sent = b"", b"", False
while time.monotonic() - start < 60:
    ready, _, _ = select.select([master], [], [], 0.05)
    if not ready:
        if child.poll() is not None:
            break
        continue
    try:
        chunk = os.read(master, 65536)
    except OSError:
        break
    if not chunk:
        break
    shown += chunk
    if time.monotonic() - start < 0.9:
        early += chunk
    if not sent and b"left" in shown:
        child.send_signal(signal.SIGINT)
        sent = True
if child.poll() is None:
    child.kill()
child.wait()
print("status", child.returncode)
print("early", early.count(b"MB of"), b"/s" in early or b"left" in early)
print("interrupted", sent)
print("end", repr(shown[-1:]))
EOF
    # A loaded machine, or qemu, may start the tool too late for any line
    # to come within the 0.9 s: then only the rest is checked, and said so.
    grep -qx 'early 0 False' progress.txt && echo "NOTE: no progress line came within 0.9 s; its estimates not checked"
    if grep -qx 'interrupted True' progress.txt && grep -qE '^early [0-9]+ False$' progress.txt &&
      grep -qxF "end b'\\n'" progress.txt && grep -qx 'status -2' progress.txt; then result ok; else
      result fail "the progress line: want no estimates in the first second, then SIGINT ending it with a line end: $(tr '\n' ' ' <progress.txt)"
    fi
    rm -f huge.bin huge.out
  elif [ "${CI:-}" = true ]; then
    result fail "python3 is missing for the terminal cases"
  else
    echo "SKIPPED: python3 is missing for the terminal cases"
  fi
fi

finish conventions
