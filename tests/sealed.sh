#!/usr/bin/env bash
# Damaged sealed files through the host tool, as a user meets them: each
# must fail with exit 1 and its one line, naming the chunk and its offset,
# and with --out leave no file where there was none and an existing file as
# it was. On Linux, under Wine and under qemu.
# Usage: sealed.sh MODULE -- TOOL [RUNNER...]
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/toolcommon.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
umask 077

k() { "${tool[@]}" "$module" "$@"; }
head -c 32 /dev/urandom >key
head -c 32 /dev/urandom >other.key
# Three chunks, the last of 100 bytes; two whole chunks; another file of
# three under the same key.
head -c $((2 * 65536 + 100)) /dev/urandom >three
head -c $((2 * 65536)) /dev/urandom >two
head -c $((2 * 65536 + 100)) /dev/urandom >another
for f in three two another; do k seal -k key -i $f -o $f.kz -q || { echo "FAIL: cannot seal $f"; exit 1; }; done
record() { echo $((64 + 65552 * $1)); }  # where record i starts

# flip FILE OFFSET OUT: FILE with one bit of byte OFFSET flipped.
flip() {
  cp "$1" "$3"
  local byte
  byte=$(od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$3" bs=1 seek="$2" conv=notrunc status=none
}
# setbyte FILE OFFSET VALUE OUT
setbyte() { cp "$1" "$4"; printf "$(printf '\\%03o' "$3")" | dd of="$4" bs=1 seek="$2" conv=notrunc status=none; }
# part FILE FROM LENGTH: LENGTH bytes of FILE from offset FROM.
part() { tail -c +$(($2 + 1)) "$1" | head -c "$3"; }

r1=$(record 1) r2=$(record 2)
flip three.kz 0 magic.kz
setbyte three.kz 6 0 version0.kz
setbyte three.kz 6 2 version2.kz
setbyte three.kz 7 17 chunksize.kz
setbyte three.kz 12 1 reserved.kz
flip three.kz 20 salt.kz
flip three.kz 50 headertag.kz
flip three.kz $((64 + 1000)) cipher0.kz
flip three.kz $((r1 + 65540)) tag1.kz
flip three.kz $((r2 + 3)) cipher2.kz
flip three.kz $((r2 + 110)) tag2.kz
head -c 40 three.kz >cutheader.kz
head -c 64 three.kz >headeronly.kz
head -c "$r2" three.kz >cutboundary.kz
head -c $((r2 + 40)) three.kz >cutinside.kz
head -c $((r2 + 10)) three.kz >cutlast.kz
{ cat three.kz; printf 'x'; } >appendshort.kz
{ cat two.kz; printf 'x'; } >appendfull.kz
{ part three.kz 0 64; part three.kz "$r1" 65552; part three.kz 64 65552; part three.kz "$r2" 116; } >swapped.kz
{ part three.kz 0 "$r1"; part another.kz "$r1" 65552; part three.kz "$r2" 116; } >spliced.kz
{ part another.kz 0 64; part three.kz 64 $((65552 * 2 + 116)); } >otherheader.kz
cp three.kz wrongkey.kz

# name|key|message
cases=(
  "magic|key|not a sealed file"
  "version0|key|not a sealed file"
  "version2|key|sealed by a newer version: v2"
  "chunksize|key|unsupported sealed-file parameters"
  "reserved|key|unsupported sealed-file parameters"
  "salt|key|wrong key, or the header is damaged"
  "headertag|key|wrong key, or the header is damaged"
  "cipher0|key|chunk 0 (at byte 64) is damaged"
  "tag1|key|chunk 1 (at byte $r1) is damaged"
  "cipher2|key|chunk 2 (at byte $r2) is damaged"
  "tag2|key|chunk 2 (at byte $r2) is damaged"
  "cutheader|key|the sealed file is cut short inside its header"
  "headeronly|key|the sealed file is cut short after its header (at byte 64)"
  "cutboundary|key|the sealed file is cut short after chunk 1 (at byte $r2)"
  "cutinside|key|chunk 2 (at byte $r2) is damaged"
  "cutlast|key|the sealed file is cut short inside chunk 2 (at byte $r2)"
  "appendshort|key|chunk 2 (at byte $r2) is damaged"
  "appendfull|key|data after the end of the sealed file (after chunk 1 at byte $r2)"
  "swapped|key|chunk 0 (at byte 64) is damaged"
  "spliced|key|chunk 1 (at byte $r1) is damaged"
  "otherheader|key|chunk 0 (at byte 64) is damaged"
  "wrongkey|other.key|wrong key, or the header is damaged"
)
mkdir out
printf 'the old file\n' >old
for row in "${cases[@]}"; do
  IFS='|' read -r name keyfile message <<<"$row"
  for target in new existing; do
    rm -f out/*
    [ $target = existing ] && cp old out/file
    k open -k "$keyfile" -i "$name.kz" -o out/file >stdout 2>stderr
    code=$?
    text=$(tr -d '\r' <stderr)
    if [ $target = new ]; then left=$(ls -A out); else left=$(cmp -s old out/file && ls -A out); fi
    want=""
    [ $target = existing ] && want=file
    [ "$code" = 1 ] && [ "$text" = "kuznechikhost: $message" ] && [ "$left" = "$want" ] && [ ! -s stdout ] &&
      result ok || result fail "$name, $target output: exit $code, '$text', left '$(ls -A out)'; want '$message'"
  done
done
# And the whole file opens, as a control.
k open -k key -i three.kz -o out/whole && cmp -s three out/whole && result ok || result fail "the undamaged file"

echo "sealed: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
