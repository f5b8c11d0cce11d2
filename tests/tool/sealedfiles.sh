#!/usr/bin/env bash
# Damaged sealed files through the host tool, as a user meets them: each
# must fail with exit 1 and its one line, naming the chunk and its offset,
# and with --out leave no file where there was none and an existing file as
# it was. The cases are the rows of tests/common/damage.tsv, which the library's
# test reads too. On Linux, under Wine and under qemu.
# Usage: sealed.sh MODULE -- TOOL [RUNNER...]
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"
table=$(cd "$(dirname "$0")/../common" && pwd)/damage.tsv
makework
umask 077

head -c 32 /dev/urandom >key
head -c 32 /dev/urandom >other.key
# The files the table's rows start from: three chunks, the last of 1000
# bytes; the first two chunks of the same plaintext; another plaintext of
# the same length, all under one key.
head -c $((2 * 65536 + 1000)) /dev/urandom >three
head -c $((2 * 65536)) three >whole
head -c $((2 * 65536 + 1000)) /dev/urandom >elsewhere
for f in three whole elsewhere; do
  run "$module" seal -k key -i $f -o $f.kz -q
  [ "$code" = 0 ] || { echo "FAIL: cannot seal $f; $(shown)"; exit 1; }
done
r1=$((64 + 65552)) r2=$((64 + 2 * 65552))  # where records 1 and 2 start

# offset EXPRESSION FILE: the table's offset, with end the length of FILE.
offset() {
  local end
  end=$(wc -c <"$2")
  echo $(($(sed "s/end/$end/g; s/r1/$r1/g; s/r2/$r2/g" <<<"$1")))
}
# byte VALUE: that byte on stdout.
byte() { printf "$(printf '\\%03o' "$1")"; }
# damage HOW OUT: the file the table's HOW makes, as OUT.
damage() {
  local words at value piece file from to
  read -r -a words <<<"$1"
  case ${words[0]} in
    flip | set)
      at=$(offset "${words[1]}" three.kz) value=$((words[2]))
      [ "${words[0]}" = flip ] && value=$(($(od -An -tu1 -j "$at" -N 1 three.kz) ^ value))
      cp three.kz "$2"
      byte "$value" | dd of="$2" bs=1 seek="$at" conv=notrunc status=none ;;
    cut) head -c "$(offset "${words[1]}" three.kz)" three.kz >"$2" ;;
    join)
      : >"$2"
      for piece in "${words[@]:1}"; do
        if [[ $piece == *:* ]]; then
          IFS=: read -r file from to <<<"$piece"
          from=$(offset "$from" "$file.kz") to=$(offset "$to" "$file.kz")
          tail -c +$((from + 1)) "$file.kz" | head -c $((to - from)) >>"$2"
        else
          unhex "$piece" >>"$2"
        fi
      done ;;
    otherkey) cp three.kz "$2" ;;
    *) echo "FAIL: damage.tsv: no way to make '$1'"; exit 1 ;;
  esac
}

mkdir opened
printf 'the old file\n' >old
rows=0
while IFS=$'\t' read -r name how message _; do
  [[ -z $name || $name == '#'* ]] && continue
  rows=$((rows + 1))
  damage "$how" damaged.kz
  keyfile=key
  [ "$how" = otherkey ] && keyfile=other.key
  for target in new existing; do
    rm -f opened/*
    [ $target = existing ] && cp old opened/file
    run "$module" open -k "$keyfile" -i damaged.kz -o opened/file
    if [ $target = new ]; then holds opened; else untouched opened file old; fi &&
      [ "$code" = 1 ] && [ "$(cat err.txt)" = "kuznechikhost: $message" ] && [ ! -s out ] && result ok ||
      result fail "$name, $target output: exit $code, '$(cat err.txt)', left '$(ls -A opened)'; want '$message'"
  done
done <"$table"
[ "$rows" -gt 0 ] || result fail "no rows in damage.tsv"
# And the whole file opens, as a control.
run "$module" open -k key -i three.kz -o opened/whole
[ "$code" = 0 ] && cmp -s three opened/whole && result ok || result fail "the undamaged file; $(shown)"

# The format's first example, byte for byte, opens under its key: the
# header's keys and tag, as the module's process works them out in one job,
# are the format's.
unhex() { printf "$(sed 's/../\\x&/g' <<<"$1")"; }
unhex 8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef >example.key
unhex "4b5a5345414c01100000000000000000000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\
a54dad97678a0db1bd8c002db0537a979cf8ae59b1d3c9e33b487dbd08a8c1870213c2b0c1b0c890ab4b5e1fa4f25f\
a2745e0e347701d3a1d8295acea1f0a0" >example.kz
printf 'Kuznechik sealed-file example.\n' >example.txt
run "$module" open -k example.key -i example.kz -o opened/example
[ "$code" = 0 ] && cmp -s example.txt opened/example && result ok || result fail "the format's example; $(shown)"

finish sealed
