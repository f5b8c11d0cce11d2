#!/usr/bin/env bash
# seal and open over several files in one command, through the real tool:
# all good (names with spaces, a leading '-' after --, files in two
# folders), 70 of them under few descriptors; one damaged or missing in
# the middle; an existing output without and with --force, and one that
# appears during the job; a name given twice; an input that is another
# input's output; each folder synced once, after every output is named
# (Linux, under strace). Each row gives the exit status, the lines on
# standard error and what every folder holds afterwards.
# Usage: manyfiles.sh MODULE -- TOOL [RUNNER...]
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"
# Folders are compared as ls lists them, in byte order.
export LC_ALL=C

makework
head -c 32 /dev/urandom >k.key
chmod 600 k.key
mkdir plain sub
# Sizes around a chunk (64 KiB) and an empty file, so that several jobs of
# different shapes share the pool.
printf 'a small file\n' >plain/a
head -c 65537 /dev/urandom >"plain/b c"
: >plain/-d
head -c 200000 /dev/urandom >sub/e
cp -R plain kept && cp sub/e kept/e
# -q: no line naming each output (manyfiles checks those of its own).
seal() { run "$module" seal -q -k k.key "$@"; }
open() { run "$module" open -q -k k.key "$@"; }
# lines N: standard error is exactly N lines, each from the tool.
lines() { [ "$(wc -l <err.txt)" -eq "$1" ] && { [ "$1" = 0 ] || ! grep -qv '^kuznechikhost: ' err.txt; }; }

echo "== several inputs, all good"
seal plain/a "plain/b c" sub/e -- plain/-d
[ "$code" = 0 ] && lines 0 && holds plain -d -d.kz a a.kz "b c" "b c.kz" && holds sub e e.kz && result ok ||
  result fail "seal of four files: want exit 0, silence and FILE.kz beside each; $(shown); $(ls -A plain sub | tr '\n' ' ')"
mkdir opened
for f in a "b c" -d; do mv "plain/$f.kz" "opened/$f.kz"; done
mv sub/e.kz opened/e.kz
open -- opened/a.kz "opened/b c.kz" opened/-d.kz opened/e.kz
same=ok
for f in a "b c" -d e; do cmp -s "opened/$f" "kept/$f" || same="'$f' differs"; done
[ "$code" = 0 ] && lines 0 && [ "$same" = ok ] && holds opened -d -d.kz a a.kz "b c" "b c.kz" e e.kz && result ok ||
  result fail "open of four files: want exit 0 and each file back beside its sealed file ($same); $(shown)"

# More files than are committed at once (32): 70 of them, the 33rd and
# the 64th damaged when they are opened. On Linux under a limit of 110
# open descriptors: 32 outputs pending hold 64 (each its file and its
# folder), 70 would hold 140.
fewdescriptors() { if $windows; then "$@"; else (ulimit -n 110 && exec "$@"); fi; }
mkdir many
for i in $(seq 10 79); do printf 'file %s\n' $i >many/$i; done
fewdescriptors "${tool[@]}" "$module" seal -q -k k.key many/* 2>"$runerr"
ran
sealed=$(ls many | grep -c '\.kz$')
[ "$code" = 0 ] && lines 0 && [ "$sealed" = 70 ] && result ok || result fail "seal of 70 files: $sealed sealed; $(shown)"
rm many/[0-9][0-9]
printf 'x' >>many/42.kz && printf 'x' >>many/73.kz
fewdescriptors "${tool[@]}" "$module" open -q -k k.key many/*.kz 2>"$runerr"
ran
opened=$(ls many | grep -vc '\.kz$')
[ "$code" = 1 ] && lines 2 && grep -q 'many/42.kz: ' err.txt && grep -q 'many/73.kz: ' err.txt && [ "$opened" = 68 ] &&
  [ ! -e many/42 ] && [ ! -e many/73 ] && [ "$(cat many/79)" = "file 79" ] && result ok ||
  result fail "open of 70 files, 2 damaged: want exit 1, two lines, 68 opened; $opened opened; $(shown)"

echo "== one damaged or missing in the middle"
# Sealed files, one with a flipped bit in its second chunk, one cut short.
mkdir mixed
cp "opened/b c.kz" mixed/flipped.kz
size=$(wc -c <mixed/flipped.kz)
offset=$((size - 100))
{ head -c $offset "opened/b c.kz"; tail -c +$((offset + 1)) "opened/b c.kz" | head -c 1 | tr '\000-\377' '\001-\377\000'
  tail -c +$((offset + 2)) "opened/b c.kz"; } >mixed/flipped.kz
head -c 100 opened/e.kz >mixed/cut.kz
cp opened/a.kz mixed/first.kz && cp opened/e.kz mixed/last.kz
# arguments | exit | lines (ERE, one per failure) | what mixed holds afterwards
cases=(
  "first.kz flipped.kz last.kz|1|^kuznechikhost: mixed/flipped.kz: .*chunk|cut.kz first first.kz flipped.kz last last.kz"
  "first.kz cut.kz missing.kz flipped.kz last.kz|2|mixed/cut.kz: |cannot open mixed/missing.kz|mixed/flipped.kz: |cut.kz first first.kz flipped.kz last last.kz"
)
for row in "${cases[@]}"; do
  IFS='|' read -r -a column <<<"$row"
  rm -f mixed/first mixed/last
  read -r -a names <<<"${column[0]}"
  open "${names[@]/#/mixed/}"
  wanted=$((${#column[@]} - 3))
  missing=
  for pattern in "${column[@]:2:$wanted}"; do grep -qE -- "$pattern" err.txt || missing+=" /$pattern/"; done
  [ "$code" = "${column[1]}" ] && lines "$wanted" && [ -z "$missing" ] && holds mixed ${column[-1]} &&
    cmp -s mixed/first kept/a && cmp -s mixed/last kept/e && result ok ||
    result fail "open ${column[0]}: want exit ${column[1]}, $wanted lines, the good ones written, nothing of the bad\
$missing; $(shown); mixed holds $(ls -A mixed | tr '\n' ' ')"
done

echo "== an existing output, without and with --force"
cp kept/a plain/a.kz
seal plain/a sub/e
[ "$code" = 2 ] && oneline '^kuznechikhost: the output plain/a.kz exists; give --force to replace it$' &&
  cmp -s plain/a.kz kept/a && [ -s sub/e.kz ] && holds sub e e.kz && result ok ||
  result fail "an existing a.kz: want exit 2, one line, it untouched and e.kz written; $(shown)"
rm sub/e.kz
seal --force plain/a sub/e
[ "$code" = 0 ] && lines 0 && ! cmp -s plain/a.kz kept/a && holds sub e e.kz && result ok ||
  result fail "an existing a.kz with --force: want exit 0 and it replaced; $(shown)"
open -o check.bin plain/a.kz
[ "$code" = 0 ] && cmp -s check.bin kept/a && result ok || result fail "the forced a.kz does not open to a; $(shown)"

if ! $windows; then
  echo "== an output that appears during the job"
  # The second input is a pipe: its writer opens it once the tool reads
  # it, after the first output was found not to be there, and makes that
  # output before it writes. The rule for an existing output holds to the
  # last step: the file that appeared is kept, and its input fails.
  mkdir appear && printf 'the first\n' >appear/a && mkfifo appear/pipe
  "${tool[@]}" "$module" seal -q -k k.key appear/a appear/pipe 2>"$runerr" &
  sealing=$!
  timeout 60 bash -c 'exec 3>appear/pipe && printf "not sealed\n" >appear/a.kz && printf "the second\n" >&3'
  wait $sealing
  ran
  [ "$code" != 0 ] && oneline 'appear/a\.kz' && [ "$(cat appear/a.kz)" = "not sealed" ] && [ -s appear/pipe.kz ] &&
    holds appear a a.kz pipe pipe.kz && result ok ||
    result fail "a.kz made during the job: want it kept, one line and pipe.kz written; $(shown); $(ls -A appear | tr '\n' ' ')"
fi

echo "== a name given twice, and an input that is another input's output"
rm -f plain/*.kz sub/*.kz
# command and arguments | exit | its lines (EREs split by ';') | what plain holds afterwards
cases=(
  "seal plain/a plain/a|2|the input plain/a is given twice$|-d a b c"
  "seal plain/a plain/./a|2|the input plain/./a is the same file as the input plain/a$|-d a b c"
  "seal plain/a plain/a.kz|2|skipping plain/a.kz, which ends in .kz already$;the output plain/a.kz exists|-d a a.kz b c"
  "open plain/a plain/a.kz|2|skipping plain/a, which does not end in .kz$;the output plain/a exists|-d a a.kz b c"
)
for row in "${cases[@]}"; do
  IFS='|' read -r arguments exit patterns listing <<<"$row"
  rm -f plain/*.kz
  [[ "$arguments" == *a.kz* ]] && cp kept/a plain/a.kz
  read -r -a words <<<"$arguments"
  run "$module" "${words[0]}" -q -k k.key "${words[@]:1}"
  IFS=';' read -r -a wanted <<<"$patterns"
  missing=
  for pattern in "${wanted[@]}"; do grep -qE -- "$pattern" err.txt || missing+=" /$pattern/"; done
  [ "$code" = "$exit" ] && lines ${#wanted[@]} && [ -z "$missing" ] &&
    holds plain $listing && cmp -s plain/a kept/a && result ok ||
    result fail "$arguments: want exit $exit, the lines /$patterns/, plain holding '$listing'$missing; $(shown);\
 $(ls -A plain | tr '\n' ' ')"
done

echo "== the forms that take one input"
# arguments | the one line
cases=(
  "seal plain/a sub/e -o never.kz|--out takes one input"
  "seal plain/a - |cannot be one of several inputs"
  "open plain/a|does not end in .kz"
)
for row in "${cases[@]}"; do
  IFS='|' read -r arguments line <<<"$row"
  read -r -a words <<<"$arguments"
  rm -f plain/*.kz sub/*.kz
  run "$module" "${words[0]}" -q -k k.key "${words[@]:1}" </dev/null
  [ "$code" = 2 ] && oneline "$line" && [ ! -e never.kz ] && holds plain -d a "b c" && holds sub e && result ok ||
    result fail "$arguments: want exit 2, /$line/ and nothing written; $(shown)"
done

if ! $windows && ! $emulated; then
  echo "== Linux: every output synced before its name, each folder once after the last name"
  if command -v strace >/dev/null 2>&1 && strace -o /dev/null true 2>/dev/null; then
    rm -f plain/*.kz sub/*.kz
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
      strace -f -o trace.txt -e trace=fsync,fdatasync,rename,renameat,renameat2,linkat \
      "${tool[@]}" "$module" seal -k k.key plain/a "plain/b c" sub/e -- plain/-d 2>err
    code=$?
    jointrace trace.txt
    # Four data syncs (on the pool's threads, at once), each ended before its
    # file's name, which comes from its descriptor; then two folder syncs,
    # after all.
    verdict=$(awk '
      /fdatasync\([0-9]+.* = 0$/ { match($0, /fdatasync\([0-9]+/); synced[substr($0, RSTART + 10, RLENGTH - 10)] = 1; data++ }
      /(linkat|rename|renameat|renameat2)\(.*= 0$/ {
        fd = match($0, /\/proc\/self\/fd\/[0-9]+/) ? substr($0, RSTART + 14, RLENGTH - 14) : ""
        if (!(fd in synced)) early = 1
        delete synced[fd]; names++; if (folders) late = 1 }
      /fsync\([0-9]+/ { folders++ }
      END { printf "%d data syncs, %d names, %d folder syncs%s%s", data, names, folders, early ? ", a name before its sync" : "", late ? ", a name after a folder sync" : "" }' trace.txt)
    [ "$code" = 0 ] && [ "$verdict" = "4 data syncs, 4 names, 2 folder syncs" ] && result ok ||
      result fail "seal of four files in two folders: $verdict; exit $code; $(grep -E 'sync|link|rename' trace.txt | head -12)"
  elif [ "${CI:-}" = true ]; then
    result fail "strace cannot run here (apt-get install strace; ptrace must be allowed)"
  fi
fi

finish manyfiles
