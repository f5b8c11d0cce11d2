#!/usr/bin/env bash
# The tool's ways to lose data, in one table through the real tool: an
# output that is a file the job reads (the key file, the passphrase's
# file, the module, the tool itself, the input; directly and through a
# link), a descriptor named as a path (/dev/stdout onto a file opened
# with >>, into a pipe, a process substitution, closed), a write-protected
# output without and with --force (as a user of its own where the suite
# runs as root); and running out of memory. Each row gives the exit
# status, the one line on standard error and the bytes of every file
# afterwards. The rows that have no meaning on Windows run on Linux only.
# Usage: dataloss.sh MODULE -- TOOL [RUNNER...]
# (the standard's values come in the environment as example_NAME.)
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/toolcommon.sh"


work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# Copies of the module and the tool, so that a refusal that fails costs
# nothing but this folder.
program=${tool[-1]}
copy=$(basename "$program")
cp "$module" "mod.${module##*.}" && cp "$program" "$copy" && chmod 755 "$copy" || { echo "FAIL: cannot copy"; exit 1; }
mod=mod.${module##*.}
tool[-1]=$PWD/$copy
$windows && tool[-1]=$copy
head -c 32 /dev/urandom >k.key
chmod 600 k.key
printf 'the plaintext, a line of it\n' >f.txt
ln -s k.key link.key
ctr=(encrypt --mode ctr --iv "$example_ctriv" --key-file k.key)
"${tool[@]}" "$mod" "${ctr[@]}" --in f.txt --out expected.bin || { echo "FAIL: the tool does not run"; exit 1; }
"${tool[@]}" "$mod" seal --key-file k.key --in f.txt --out f.kz || { echo "FAIL: the tool does not seal"; exit 1; }
printf 'a passphrase\n' >phrase
cp phrase phrase.kz
# Readable by its owner only, so that no warning joins the rows' one line.
chmod 600 phrase phrase.kz
"${tool[@]}" "$mod" seal --passphrase-file phrase --iterations 1000 --in f.txt --out f.sealed ||
  { echo "FAIL: the tool does not seal with a passphrase"; exit 1; }

# The bytes of every file here, as one fingerprint that a row compares.
fingerprint() { for f in $(ls -A | LC_ALL=C sort); do [ -f "$f" ] && [ "$f" != err ] && echo "$f $(cksum <"$f")"; done; }
# oneline PATTERN: exactly one line on standard error, from the tool, matching.
oneline() { [ "$(own err | wc -l)" -eq 1 ] && own err | grep -qE -- "^kuznechikhost: $1"; }

echo "== outputs that are files the job reads"
# command and arguments; the line it must say (exit 2, every file as it was)
cases=(
  "seal --key-file k.key --in f.txt --out k.key|the output k.key names the key file"
  "seal --key-file k.key --in f.txt --out link.key|the output link.key names the key file"
  "open --key-file k.key --in f.kz --out k.key|the output k.key names the key file"
  "encrypt --mode ctr --iv $example_ctriv --key-file k.key --in f.txt --out link.key|the output link.key names the key file"
  "seal --key-file k.key --in f.txt --out $mod|the output $mod names the module file"
  "open --key-file k.key --in f.kz --out $mod|the output $mod names the module file"
  "seal --key-file k.key --in f.txt --out $copy|the output $copy names the tool's own program file"
  "seal --key-file k.key --in f.txt --out f.txt|the output f.txt names the input file"
  "seal --passphrase-file phrase --iterations 1000 --in f.txt --out phrase|the output phrase names the passphrase's file"
  "open --passphrase-file phrase --in f.sealed --out phrase|the output phrase names the passphrase's file"
  "seal --force --passphrase-file phrase.kz --iterations 1000 phrase|the output phrase.kz names the passphrase's file"
)
before=$(fingerprint)
for row in "${cases[@]}"; do
  IFS='|' read -r command line <<<"$row"
  # shellcheck disable=SC2086
  "${tool[@]}" "$mod" $command 2>err >/dev/null
  code=$?
  [ "$code" = 2 ] && oneline "$line" && [ "$(fingerprint)" = "$before" ] && result ok ||
    result fail "$command: want exit 2, /$line/, every file as it was; exit $code, $(head -c 300 err)"
done

echo "== a write-protected output"
# Root may write any file and is not asked: where the suite runs as root,
# the rows run as a user of no account (4243) in a folder that it owns.
asuser=() place=. modpath=$mod
if [ "$(id -u)" = 0 ] && ! $windows; then
  asuser=(setpriv --reuid=4243 --regid=4243 --clear-groups)
  place=protected modpath=$work/$mod
  chmod 711 . && chmod 755 "$mod" && mkdir protected && cp k.key f.txt protected/ && chown -R 4243:4243 protected ||
    { echo "FAIL: cannot make the folder of user 4243"; exit 1; }
fi
# the existing output's mode | options | exit | the line (none: the output replaced)
cases=(
  "444||2|the output ro.bin is write-protected; remove it first or give --force"
  "444|--force|0|"
  "644||0|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r mode options want line <<<"$row"
  (cd "$place" && "${asuser[@]}" sh -c "rm -f ro.bin && printf 'protected\n' >ro.bin && chmod $mode ro.bin") ||
    { result fail "cannot make ro.bin of mode $mode"; continue; }
  before=$(cd "$place" && fingerprint)
  # shellcheck disable=SC2086
  (cd "$place" && exec "${asuser[@]}" "${tool[@]}" "$modpath" "${ctr[@]}" --in f.txt --out ro.bin $options) 2>err
  code=$?
  if [ -n "$line" ]; then
    [ "$code" = "$want" ] && oneline "$line$" && [ "$(cd "$place" && fingerprint)" = "$before" ] && result ok ||
      result fail "0$mode${options:+ $options}: want exit $want, /$line/ and the file kept; exit $code, $(head -c 300 err)"
  else
    [ "$code" = "$want" ] && [ -z "$(own err)" ] && cmp -s "$place/ro.bin" expected.bin && result ok ||
      result fail "0$mode${options:+ $options}: want exit $want and the file replaced; exit $code, $(head -c 300 err)"
  fi
done

if ! $windows; then
  echo "== descriptors named as paths"
  # Onto a file opened for appending, between lines of the same shell.
  printf 'old log\n' >log
  { echo header; "${tool[@]}" "$mod" "${ctr[@]}" --in f.txt --out /dev/stdout; echo "status $?"; } >>log 2>err
  { printf 'old log\nheader\n'; cat expected.bin; echo "status 0"; } >log.expected
  cmp -s log log.expected && [ -z "$(own err)" ] && result ok ||
    result fail "/dev/stdout with >>: the log is $(wc -c <log) bytes, want $(wc -c <log.expected); $(head -c 300 err)"
  # Into a pipe, as /dev/stdout, /dev/fd/1 and /proc/self/fd/1.
  for path in /dev/stdout /dev/fd/1 /proc/self/fd/1; do
    "${tool[@]}" "$mod" "${ctr[@]}" --in f.txt --out $path 2>err | cat >piped
    code=${PIPESTATUS[0]}
    [ "$code" = 0 ] && [ -z "$(own err)" ] && cmp -s piped expected.bin && result ok ||
      result fail "$path into a pipe: exit $code, $(head -c 300 err)"
  done
  # With standard output closed, so are its names: nothing goes to what the
  # tool put in its place.
  for path in /dev/stdout /dev/fd/1 /proc/self/fd/1; do
    before=$(fingerprint)
    "${tool[@]}" "$mod" "${ctr[@]}" --in f.txt --out $path >&- 2>err
    code=$?
    [ "$code" = 3 ] && oneline "cannot write $path: the descriptor is closed$" && [ "$(fingerprint)" = "$before" ] &&
      result ok || result fail "$path with standard output closed: want exit 3, one line; exit $code, $(head -c 300 err)"
  done
  # A process substitution: /dev/fd/63 or so, a pipe to cat.
  "${tool[@]}" "$mod" "${ctr[@]}" --in f.txt --out >(cat >substituted) 2>err
  code=$?
  for ((i = 0; i < 100; i++)); do cmp -s substituted expected.bin && break; sleep 0.05; done
  [ "$code" = 0 ] && [ -z "$(own err)" ] && cmp -s substituted expected.bin && result ok ||
    result fail "a process substitution: exit $code, $(head -c 300 err)"
  # The input read through a descriptor named as a path.
  "${tool[@]}" "$mod" "${ctr[@]}" --in /dev/stdin --out fromstdin.bin <f.txt 2>err
  code=$?
  [ "$code" = 0 ] && cmp -s fromstdin.bin expected.bin && result ok || result fail "--in /dev/stdin: exit $code, $(head -c 300 err)"
  rm -f fromstdin.bin

  echo "== open: no output, not even a temporary, until the header has passed"
  # The sealed file comes through a pipe in two parts: while the tool waits
  # for the second (the rest of the header, its tag damaged), it holds no
  # output (an O_TMPFILE in this folder shows among its descriptors as
  # "FOLDER/#INODE (deleted)"; the memfd the module's process shares with
  # the tool, open for a moment while it starts, is no output); then it
  # refuses the header and leaves nothing.
  mkfifo sealedpipe
  before=$(fingerprint)
  { head -c 40 f.kz; sleep 1; head -c 64 f.kz | tail -c 24 | tr '\000-\377' '\377\000-\376'; } >sealedpipe &
  writer=$!
  "${tool[@]}" "$mod" open --key-file k.key --in sealedpipe --out opened.txt 2>err &
  running=$!
  held=false
  for ((i = 0; i < 10; i++)); do
    ls -l /proc/$running/fd 2>/dev/null | grep -qF -- "-> $(pwd -P)/#" && held=true
    sleep 0.05
  done
  wait $running
  code=$?
  wait $writer
  rm -f sealedpipe
  ! $held && [ "$code" = 1 ] && oneline 'wrong key, or the header is damaged' && [ "$(fingerprint)" = "$before" ] &&
    result ok || result fail "a header damaged in its tag through a pipe: want no temporary while the header is read\
 (held: $held), exit 1, one line, nothing left; exit $code, $(head -c 300 err)"

  echo "== out of memory"
  head -c $((60 << 20)) /dev/zero >big.bin
  if (ulimit -v 12000; "${tool[@]}" --help) >/dev/null 2>&1; then
    before=$(fingerprint)
    (ulimit -v $((100000 + $(nproc) * 12000)); exec "${tool[@]}" "$mod" "${ctr[@]}" --in big.bin --out oom.bin -t 1024 -q) 2>err
    code=$?
    if [ "$code" = 0 ]; then
      cmp -s <("${tool[@]}" "$mod" "${ctr[@]}" --in big.bin -o - -q) oom.bin && result ok || result fail "-t 1024: wrong output"
      rm -f oom.bin
    else
      [ "$code" = 3 ] && oneline "out of memory$" && [ "$(fingerprint)" = "$before" ] && result ok ||
        result fail "out of memory: want exit 3, one line, nothing left; exit $code, $(head -c 300 err)"
    fi
    # The limit in KiB | threads: too little memory for the job, on one
    # thread and on several, is one line and nothing left.
    for row in "12000|1" "12000|4" "24000|15"; do
      IFS='|' read -r limit threads <<<"$row"
      (ulimit -v "$limit"; exec "${tool[@]}" "$mod" "${ctr[@]}" --in big.bin --out oom.bin -t "$threads" -q) 2>err
      code=$?
      [ "$code" = 3 ] && oneline "out of memory$" && [ "$(fingerprint)" = "$before" ] && result ok ||
        result fail "out of memory under $limit KiB on $threads threads: want exit 3, one line, nothing left; exit $code, $(head -c 300 err)"
    done
  else
    echo "SKIPPED: the tool cannot start under ulimit -v here (a sanitizer)"
  fi
fi

echo "dataloss: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
