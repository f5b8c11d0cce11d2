#!/usr/bin/env bash
# Sealed files of version 2 through the host tool: the worked examples (a
# passphrase; two key files) open, with each key; files sealed with two key
# files and with a passphrase open again; and a table of damaged or hostile
# files, each refused with its exit status and its one line, leaving
# nothing at --out and an existing file as it was. On Linux, under Wine
# and under qemu.
# Usage: sealed2.sh MODULE -- TOOL [RUNNER...]
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"
makework
umask 077

unhex 8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef >ka
unhex 808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f >kb
head -c 32 /dev/urandom >kc
printf 'correct horse battery staple\n' >phrase
printf 'correct horse battery stapler\n' >wrongphrase
printf 'Kuznechik sealed-file example.\n' >plain
# Examples (iv) and (v) of the format.
unhex "4b5a5345414c02100100000000000000202122232425262728292a2b2c2d2e2f\
303132333435363738393a3b3c3d3e3f02000000000003e80000000000000000\
74ab7f8daa990d7c053dbafbc8e0dfdcab0bacbe05e18478efedd9fcdb8b5e99\
d015fe6850538abc004de2d9ee240d9f27b3741867e4584b3ab5e3968d637ff3\
6961d975c13c8ceb3014ae45a98c40e1281f4d1d12e8088b4430025fb17b1b7e\
0b88ab84779c24f236bbdd7d4b2363be24c53eff835dd5eec8ad454daaf9fa" >four.kz
unhex "4b5a5345414c02100200000000000000c0c1c2c3c4c5c6c7c8c9cacbcccdcecf\
d0d1d2d3d4d5d6d7d8d9dadbdcdddedf01000000000000000000000000000000\
ca87e48c8c9bf5aabdc08f37570a360b3013e5b8c9d4d34cefe10c5fc3a8bf0d\
5c515b3763ded46fcfe09b55e0db126901000000000000000000000000000000\
8baeb7f34e482506332b320efb3753837565a3ad2c53e0cf051c148e14a1c25d\
226c6ea4752baef1a3e64f2494f1484eaf2b6c125f9a541816612fa3b1dbe4c2\
d825c35c3bf14efb8cb07c3e8f2a165c943ebb2dc109edf9ec5cae7b31b8cdd3\
34b95f0b64aed5c053769dba18783ac74ab01eb2e5a7080f9e10d5067ee521" >five.kz
run "$module" seal -k ka -i plain -o one.kz -q
[ "$code" = 0 ] || { echo "FAIL: cannot seal with one key; $(shown)"; exit 1; }

mkdir opened
# opens NAME FILE WAYS...: FILE opens to plain with the ways given.
opens() {
  local name=$1 file=$2
  shift 2
  rm -f opened/*
  run "$module" open "$@" -i "$file" -o opened/file -q
  [ "$code" = 0 ] && cmp -s plain opened/file && result ok || result fail "$name; $(shown)"
}
opens "(iv) with its passphrase" four.kz --passphrase-file phrase
opens "(v) with K_a" five.kz -k ka
opens "(v) with K_b" five.kz -k kb
opens "(v) with another key, then K_b" five.kz -k kc -k kb
opens "version 1 with another key, then its own" one.kz -k kc -k ka
opens "version 1 with its own key, then another" one.kz -k ka -k kc

# A plaintext of three chunks sealed for two keys and for a passphrase.
head -c $((2 * 65536 + 1000)) /dev/urandom >plain
for ways in "-k ka -k kb" "--passphrase-file phrase --iterations 1000"; do
  rm -f sealed.kz
  run "$module" seal $ways -i plain -o sealed.kz -q
  [ "$code" = 0 ] && [ "$(head -c 7 sealed.kz | od -An -tx1 | tr -d ' \n')" = 4b5a5345414c02 ] &&
    result ok || result fail "seal $ways; $(shown)"
  case $ways in
    -k*) opens "sealed for two keys, opened with K_b" sealed.kz -k kb
         opens "sealed for two keys, opened with K_a" sealed.kz -k ka ;;
    *) opens "sealed with a passphrase" sealed.kz --passphrase-file phrase ;;
  esac
done
run "$module" seal --passphrase-file phrase --iterations 1000 -i plain -o big.kz -q
[ "$(wc -c <big.kz)" = $((80 + 64 + 2 * 65536 + 1000 + 3 * 16)) ] && result ok || result fail "the length of a passphrase file"
printf 'Kuznechik sealed-file example.\n' >plain

# setbytes FILE AT HEX OUT: FILE with bytes from AT replaced by HEX, as OUT.
setbytes() {
  cp "$1" "$4"
  unhex "$3" | dd of="$4" bs=1 seek="$2" conv=notrunc status=none
}
# flip FILE AT OUT: FILE with the low bit of byte AT flipped, as OUT.
flip() {
  local value
  value=$(($(od -An -tu1 -j "$2" -N 1 "$1") ^ 1))
  setbytes "$1" "$2" "$(printf '%02x' "$value")" "$3"
}
# swapstanzas FILE OUT: stanzas 0 and 1 of FILE swapped.
swapstanzas() { { head -c 48 "$1"; tail -c +113 "$1" | head -c 64; tail -c +49 "$1" | head -c 64; tail -c +177 "$1"; } >"$2"; }

unsupported="unsupported sealed-file parameters"
wrongkey="wrong key, or the header is damaged"
cutshort="the sealed file is cut short inside its header"
limit="the file asks for 67108864 passphrase iterations, above the limit of 4194304 (give --max-iterations N to raise it, up to 67108864)"
printf '' >emptyphrase
# (v) with stanza 1 of kind 4, ending right after that byte.
setbytes five.kz 112 04 kind.kz
head -c 113 kind.kz >kindcut.kz
# (v) announcing three stanzas and ending after its two.
setbytes five.kz 8 03 three.kz
head -c 176 three.kz >threecut.kz
# The passphrase file announcing 16 stanzas, the 15 after its own read from
# its records with a key file's kind byte each, so that they are read
# whole: the passphrase beside them is what is refused.
setbytes big.kz 8 10 sixteen.kz
for ((j = 1; j < 16; j++)); do unhex 01 | dd of=sixteen.kz bs=1 seek=$((48 + 64 * j)) conv=notrunc status=none; done
# The table: the file's making, the ways in, the exit status, the line.
while IFS='|' read -r making ways status message; do
  [[ -z $making || $making == '#'* ]] && continue
  eval "$making hostile.kz"
  for target in new existing; do
    rm -f opened/*
    [ $target = existing ] && printf 'the old file\n' >opened/file && printf 'the old file\n' >old
    run "$module" open $ways -i hostile.kz -o opened/file
    if [ $target = new ]; then holds opened; else untouched opened file old; fi &&
      [ "$code" = "$status" ] && [ "$(cat err.txt)" = "kuznechikhost: $message" ] && [ ! -s out ] && result ok ||
      result fail "$making / $ways, $target output: exit $code, '$(cat err.txt)', left '$(ls -A opened)'; want $status '$message'"
  done
done <<TABLE
cp four.kz|--passphrase-file wrongphrase|1|wrong passphrase, or the header is damaged
cp four.kz|-k ka|1|this file is sealed with a passphrase
cp four.kz|-k ka -k kb|1|this file is sealed with a passphrase
cp five.kz|--passphrase-file phrase|1|this file is sealed with key files or to public keys
cp one.kz|--passphrase-file phrase|1|this file is sealed with a key file
cp five.kz|-k kc|1|$wrongkey
head -c 142 five.kz >|-k ka|1|$cutshort
head -c 111 four.kz >|--passphrase-file phrase|1|$cutshort
head -c 15 five.kz >|-k ka|1|$cutshort
setbytes five.kz 8 00|-k ka|1|$unsupported
setbytes five.kz 8 11|-k ka|1|$unsupported
setbytes five.kz 8 03|-k ka|1|sealed by a newer version: stanza kind 175
cp threecut.kz|-k ka|1|$cutshort
# n past the most on a file long enough for all the stanzas it announces
setbytes big.kz 8 11|--passphrase-file phrase|1|$unsupported
setbytes big.kz 8 ff|--passphrase-file phrase|1|$unsupported
cp sixteen.kz|--passphrase-file phrase|1|$unsupported
setbytes five.kz 6 03|-k ka|1|sealed by a newer version: v3
setbytes five.kz 6 00|-k ka|1|not a sealed file
setbytes five.kz 7 11|-k ka|1|$unsupported
setbytes five.kz 12 01|-k ka|1|$unsupported
setbytes five.kz 48 04|-k ka|1|sealed by a newer version: stanza kind 4
# stanza 0 of kind 3 is 128 bytes long: stanza 1's kind is the tag's first byte
setbytes five.kz 48 03|-k ka|1|sealed by a newer version: stanza kind 175
setbytes five.kz 112 03|-k ka|1|$cutshort
setbytes five.kz 112 ff|-k ka|1|sealed by a newer version: stanza kind 255
setbytes four.kz 48 04|--passphrase-file phrase|1|sealed by a newer version: stanza kind 4
setbytes five.kz 48 00|-k ka|1|$unsupported
cp kindcut.kz|-k ka|1|sealed by a newer version: stanza kind 4
printf KZSEAL >|-k ka|1|not a sealed file
setbytes five.kz 112 02|-k ka|1|$unsupported
setbytes five.kz 112 02000000000003e8|-k ka|1|$unsupported
setbytes five.kz 48 02000000000003e8|--passphrase-file phrase|1|$unsupported
setbytes five.kz 52 00000001|-k ka|1|$unsupported
setbytes five.kz 60 01|-k kb|1|$unsupported
setbytes four.kz 52 000003e7|--passphrase-file phrase|1|$unsupported
setbytes four.kz 52 04000001|--passphrase-file phrase --max-iterations 67108864|1|$unsupported
setbytes four.kz 52 04000000|--passphrase-file phrase|1|$limit
setbytes four.kz 52 00400001|--passphrase-file phrase|1|the file asks for 4194305 passphrase iterations, above the limit of 4194304 (give --max-iterations N to raise it, up to 67108864)
swapstanzas five.kz|-k ka -k kb|1|$wrongkey
flip five.kz 16|-k ka|1|$wrongkey
flip five.kz 70|-k kb|1|the header is damaged
flip five.kz 100|-k ka|1|$wrongkey
flip five.kz 176|-k ka|1|the header is damaged
flip five.kz 207|-k ka -k kb|1|the header is damaged
flip four.kz 20|--passphrase-file phrase|1|wrong passphrase, or the header is damaged
flip four.kz 80|--passphrase-file phrase|1|wrong passphrase, or the header is damaged
flip four.kz 143|--passphrase-file phrase|1|the header is damaged
flip five.kz 208|-k kb|1|chunk 0 (at byte 208) is damaged
head -c 208 five.kz >|-k ka|1|the sealed file is cut short after its header (at byte 208)
flip four.kz 190|--passphrase-file phrase|1|chunk 0 (at byte 144) is damaged
cp four.kz|--passphrase-file emptyphrase|2|the passphrase in emptyphrase is empty
cp four.kz|--passphrase-file five.kz|2|the passphrase in five.kz holds a control character
cp four.kz|--passphrase-file phrase --max-iterations 1000|2|--max-iterations needs a whole number from 4194304 to 67108864, got '1000'
cp five.kz||2|this file is sealed with key files or to public keys: give a key file or an identity with --key-file FILE
TABLE

# What seal refuses, before anything exists at --out.
while IFS='|' read -r ways message; do
  rm -f opened/*
  run "$module" seal $ways -i plain -o opened/file
  holds opened && [ "$code" = 2 ] && [ "$(cat err.txt)" = "kuznechikhost: $message" ] && result ok ||
    result fail "seal $ways: exit $code, '$(cat err.txt)'; want '$message'"
done <<TABLE
-k ka -k kb -k ka|the same key is given twice
-k ka --passphrase-file phrase|give key files or a passphrase, not both
--passphrase-file phrase --iterations 999|--iterations needs a whole number from 1000 to 4194304, got '999'
--passphrase-file phrase --iterations 4194305|--iterations needs a whole number from 1000 to 4194304, got '4194305'
-k ka -k kb --iterations 5000|--iterations goes with a passphrase
--passphrase-file emptyphrase|the passphrase in emptyphrase is empty
-p --passphrase-file phrase|give -p or --passphrase-file, not both
|seal needs --key-file FILE (1 to 16 of them), -r KEY, -R FILE, -p or --passphrase-file FILE
TABLE
keys=()
for i in $(seq 17); do head -c 32 /dev/urandom >k$i; keys+=(-k k$i); done
run "$module" seal "${keys[@]}" -i plain -o opened/file
holds opened && [ "$code" = 2 ] && oneline "seal takes at most 16 key files, got 17" && result ok || result fail "17 key files; $(shown)"
run "$module" seal "${keys[@]:0:32}" -i plain -o sixteen.kz -q
[ "$code" = 0 ] && [ "$(wc -c <sixteen.kz)" = $((80 + 16 * 64 + 31 + 16)) ] && result ok || result fail "16 key files; $(shown)"
opens "the sixteenth of 16 key files" sixteen.kz -k k16

finish sealed2
