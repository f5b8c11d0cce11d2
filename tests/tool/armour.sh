#!/usr/bin/env bash
# Armoured sealed files through the host tool: the format's armoured
# example opens byte for byte; seal --armor and open round trip at 0, 1,
# 47, 48, 49 and 3,000,000 bytes, to files, beside their inputs and through
# pipes, each armour of the format's length; a table of damaged armour, each
# refused with exit 1 and its one line, nothing left at --out and an
# existing file as it was; and a pipe that receives only whole chunks that
# passed before damage late in the text. On Linux, under Wine and under qemu.
# Usage: armour.sh MODULE -- TOOL [RUNNER...]
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"
makework
umask 077

unhex 8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef >example.key
head -c 32 /dev/urandom >key
printf 'Kuznechik sealed-file example.\n' >example.txt
# Example (i) armoured, as the format gives it.
cat >example.kz <<'ARMOUR'
-----BEGIN KUZNECHIK SEALED FILE-----
S1pTRUFMARAAAAAAAAAAAAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f
pU2tl2eKDbG9jAAtsFN6l5z4rlmx08njO0h9vQiowYcCE8KwwbDIkKtLXh+k8l+i
dF4ONHcB06HYKVrOofCg
-----END KUZNECHIK SEALED FILE-----
ARMOUR
# Example (ii), whose last line ends in one = of padding.
cat >two.kz <<'ARMOUR'
-----BEGIN KUZNECHIK SEALED FILE-----
S1pTRUFMARAAAAAAAAAAAAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f
pU2tl2eKDbG9jAAtsFN6l6KSBZqzu0Reu/oMXDpcF+E=
-----END KUZNECHIK SEALED FILE-----
ARMOUR
mkdir opened
run "$module" open -k example.key -i two.kz -o opened/two
[ "$code" = 0 ] && [ -f opened/two ] && [ ! -s opened/two ] && result ok || result fail "example (ii) armoured; $(shown)"
rm -f opened/two
run "$module" open -k example.key -i example.kz -o opened/example
[ "$code" = 0 ] && cmp -s example.txt opened/example && result ok || result fail "the format's armoured example; $(shown)"
sed 's/$/\r/' example.kz >crlf.kz
run "$module" open -k example.key crlf.kz -o -
[ "$code" = 0 ] && cmp -s example.txt out && result ok || result fail "the example with 0d 0a line ends; $(shown)"

# armourlength P: the length of the armour of a version 1 sealed file of P
# bytes of plaintext: 38 + ceil(B / 48) + 4 ceil(B / 3) + 36 for its B bytes.
armourlength() {
  local p=$1 chunks b
  chunks=$(((p + 65535) / 65536))
  [ "$chunks" -gt 0 ] || chunks=1
  b=$((64 + p + 16 * chunks))
  echo $((38 + (b + 47) / 48 + 4 * ((b + 2) / 3) + 36))
}
for length in 0 1 47 48 49 3000000; do
  head -c "$length" /dev/urandom >plain
  rm -f plain.kz opened/*
  run "$module" seal -a -k key -i plain -o plain.kz -q
  [ "$code" = 0 ] && [ "$(wc -c <plain.kz)" = "$(armourlength "$length")" ] && [ "$(head -1 plain.kz)" = "-----BEGIN KUZNECHIK SEALED FILE-----" ] &&
    result ok || result fail "seal -a of $length bytes: $(wc -c <plain.kz) bytes of armour, want $(armourlength "$length"); $(shown)"
  run "$module" open -k key -i plain.kz -o opened/plain -q
  [ "$code" = 0 ] && cmp -s plain opened/plain && result ok || result fail "open of the armour of $length bytes; $(shown)"
  # Through pipes both ways.
  "${tool[@]}" "$module" seal --armor -k key -q <plain 2>err | "${tool[@]}" "$module" open -k key -q >piped 2>>err
  [ "${PIPESTATUS[0]}${PIPESTATUS[1]}" = 00 ] && cmp -s plain piped && result ok ||
    result fail "seal --armor | open of $length bytes: $(head -c 300 err)"
done

# Beside their inputs, several at once, and opened again beside them; a
# passphrase's file of version 2 armoured.
mkdir many
for name in a b c; do head -c 70000 /dev/urandom >many/$name; cp many/$name many/$name.orig; done
run "$module" seal -a -k key many/a many/b many/c -q
[ "$code" = 0 ] && [ "$(head -1 many/b.kz)" = "-----BEGIN KUZNECHIK SEALED FILE-----" ] && result ok || result fail "seal -a of three files; $(shown)"
rm many/a many/b many/c
run "$module" open -k key many/a.kz many/b.kz many/c.kz -q
[ "$code" = 0 ] && cmp -s many/a many/a.orig && cmp -s many/c many/c.orig && result ok || result fail "open of three armours; $(shown)"
printf 'correct horse battery staple\n' >phrase
run "$module" seal -a --passphrase-file phrase --iterations 1000 -i example.txt -o phrase.kz -q
[ "$code" = 0 ] && result ok || result fail "seal -a with a passphrase; $(shown)"
run "$module" open --passphrase-file phrase -i phrase.kz -o - -q
[ "$code" = 0 ] && cmp -s example.txt out && result ok || result fail "open of an armoured passphrase file; $(shown)"
# open reads what an armoured file needs before it asks.
rm -f opened/*
run "$module" open -i example.kz -o opened/none
holds opened && [ "$code" = 2 ] && oneline "this file is sealed with key files or to public keys: give a key file or an identity with --key-file FILE" && result ok ||
  result fail "an armoured file opened with nothing; $(shown)"

# The table: how the damaged armour is made from example.kz (five lines,
# on standard input) or two.kz, and its line.
damagedat="the armoured file is damaged at line"
while IFS='|' read -r making message; do
  [[ -z $making || $making == '#'* ]] && continue
  eval "$making" <example.kz >damaged.kz
  for target in new existing; do
    rm -f opened/*
    [ $target = existing ] && printf 'the old file\n' >opened/file && printf 'the old file\n' >old
    run "$module" open -k example.key -i damaged.kz -o opened/file
    if [ $target = new ]; then holds opened; else untouched opened file old; fi &&
      [ "$code" = 1 ] && [ "$(cat err.txt)" = "kuznechikhost: $message" ] && result ok ||
      result fail "$making, $target output: exit $code, '$(cat err.txt)', left '$(ls -A opened)'; want '$message'"
  done
done <<TABLE
sed '3s/^\(.\{40\}\)./\1*/'|$damagedat 3
sed '3s/^\(.\{10\}\).\{4\}/\1/'|$damagedat 3
sed '3s/^\(.\{10\}\)./\1/'|$damagedat 3
sed '2s/$/A/'|$damagedat 2
sed '2s/$/ /'|$damagedat 2
sed '3s/$/\r/'|$damagedat 3
sed '1s/$/\r/'|$damagedat 2
sed 's/$/\r/; 4s/\r$//'|$damagedat 4
sed '2s/$/\n/'|$damagedat 3
sed '\$s/$/\nx/'|$damagedat 6
sed '4s/$/==/'|$damagedat 4
sed '3s/E=$/F=/' two.kz|$damagedat 3
sed '3s/=$//' two.kz|$damagedat 3
sed '3s/E=$/==/' two.kz|$damagedat 3
sed '2s/f$/=/' two.kz|$damagedat 2
sed '5d'|$damagedat 5
head -c 200|$damagedat 5
head -c 150|chunk 0 (at byte 64) is damaged
head -c 100|the sealed file is cut short inside its header
sed '3s/^p/q/'|wrong key, or the header is damaged
sed '1s/^/ /'|not a sealed file
TABLE

# A pipe receives only what passed: a file of ten chunks damaged in the text
# of its last one, opened on one thread, gives the first batch of four
# chunks, written while the second was checked, and not a byte more.
head -c $((9 * 65536 + 1000)) /dev/urandom >ten
run "$module" seal -a -k key -i ten -o ten.kz -q
line=$((2 + (64 + 9 * 65552 + 100) / 48))
sed "${line}s/^\(.\{5\}\)./\1!/" ten.kz >tenbad.kz
"${tool[@]}" "$module" open -t 1 -k key -i tenbad.kz -q 2>err | cat >piped
status=${PIPESTATUS[0]}
own err >err.txt
[ "$status" = 1 ] && oneline "^kuznechikhost: $damagedat $line\$" && [ "$(wc -c <piped)" = $((4 * 65536)) ] &&
  cmp -s piped <(head -c $((4 * 65536)) ten) && result ok ||
  result fail "a pipe from a damaged armour: exit $status, $(wc -c <piped) bytes, '$(cat err.txt)'"

finish armour
