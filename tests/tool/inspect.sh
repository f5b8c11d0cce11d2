#!/usr/bin/env bash
# inspect through the host tool, with no module to be had: the format's
# examples line by line and as JSON, and a table of every kind of file
# (whole, of whole chunks, cut, damaged, of a later release, armoured,
# from a pipe), each with its exit status and the lines it must print. On
# Linux, under Wine and under qemu.
# Usage: inspect.sh MODULE -- TOOL [RUNNER...]
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"
makework
umask 077
# No module anywhere: inspect needs none.
export KUZNECHIK_MODULE=$work/nomodule

unhex "4b5a5345414c01100000000000000000000102030405060708090a0b0c0d0e0f\
101112131415161718191a1b1c1d1e1fa54dad97678a0db1bd8c002db0537a97\
9cf8ae59b1d3c9e33b487dbd08a8c1870213c2b0c1b0c890ab4b5e1fa4f25fa2\
745e0e347701d3a1d8295acea1f0a0" >one.kz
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
cat >onearmour.kz <<'ARMOUR'
-----BEGIN KUZNECHIK SEALED FILE-----
S1pTRUFMARAAAAAAAAAAAAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f
pU2tl2eKDbG9jAAtsFN6l5z4rlmx08njO0h9vQiowYcCE8KwwbDIkKtLXh+k8l+i
dF4ONHcB06HYKVrOofCg
-----END KUZNECHIK SEALED FILE-----
ARMOUR
# A version 1 file of one whole chunk: the format's header, a record of
# 65552 bytes (inspect reads no tag).
{ head -c 64 one.kz; head -c 65552 /dev/zero; } >whole.kz
cat whole.kz one.kz >wholeone.kz

run inspect one.kz
[ "$code" = 0 ] && [ "$(cat out.txt)" = "form: binary
version: 1
chunksize: 65536
headerlength: 64
keyfiles: 1
publickeys: 0
passphrase: no
iterations: none
length: 111
records: 1
plaintext: 31
end: final" ] && [ ! -s err.txt ] && result ok || result fail "inspect of example (i); $(shown)"
run inspect --json four.kz
[ "$code" = 0 ] && [ "$(cat out.txt)" = '{"form": "binary", "version": 2, "chunksize": 65536, "headerlength": 144, "keyfiles": 0, "publickeys": 0, "passphrase": true, "iterations": 1000, "length": 191, "records": 1, "plaintext": 31, "end": "final", "problem": null}' ] &&
  result ok || result fail "inspect --json of example (iv); $(shown)"
run inspect --json -i KZSEAL.missing
[ "$code" = 2 ] && oneline "KZSEAL.missing" && [ ! -s out.txt ] && result ok || result fail "inspect of a missing file; $(shown)"

# setbytes FILE AT HEX: FILE with bytes from AT replaced by HEX, on stdout.
setbytes() {
  cp "$1" set.tmp
  unhex "$3" | dd of=set.tmp bs=1 seek="$2" conv=notrunc status=none
  cat set.tmp
}
# The table: how the file is made (on stdout), inspect's exit status, the
# lines it must print among its others (split by ;).
while IFS='|' read -r making status lines; do
  [[ -z $making || $making == '#'* ]] && continue
  eval "$making" >file.kz
  run inspect file.kz
  missing=
  IFS=';' read -r -a want <<<"$lines"
  for line in "${want[@]}"; do grep -qxF -- "$line" out.txt || missing+="'$line' "; done
  [ "$code" = "$status" ] && [ -z "$missing" ] && [ ! -s err.txt ] && result ok ||
    result fail "$making: exit $code, without $missing; $(shown)"
done <<'TABLE'
cat onearmour.kz|0|form: armour;version: 1;length: 111;plaintext: 31;end: final
sed 's/$/\r/' onearmour.kz|0|form: armour;length: 111;end: final
cat five.kz|0|version: 2;headerlength: 208;keyfiles: 2;passphrase: no;iterations: none;end: final
cat four.kz|0|version: 2;keyfiles: 0;passphrase: yes;iterations: 1000
cat whole.kz|0|records: 1;plaintext: 65536;end: boundary
cat wholeone.kz|0|length: 65727;records: 2;plaintext: 65631;end: final
head -c 64 one.kz|1|records: 0;end: cut;problem: the sealed file is cut short after its header (at byte 64)
head -c 65630 wholeone.kz|1|records: 2;end: cut;problem: the sealed file is cut short inside chunk 1 (at byte 65616)
head -c 6 one.kz|1|version: unknown;length: 6;end: unknown;problem: not a sealed file
head -c 40 one.kz|1|version: 1;problem: the sealed file is cut short inside its header
setbytes one.kz 6 03|1|version: 3;problem: sealed by a newer version: v3
setbytes five.kz 112 04|1|version: 2;keyfiles: unknown;problem: sealed by a newer version: stanza kind 4
setbytes five.kz 60 01|1|version: 2;problem: unsupported sealed-file parameters
setbytes one.kz 30 ff|0|version: 1;end: final
sed '3s/^p/!/' onearmour.kz|1|form: armour;length: unknown;problem: the armoured file is damaged at line 3
head -4 onearmour.kz|1|form: armour;length: 111;end: cut;problem: the armoured file is damaged at line 5
cat one.kz one.kz|0|length: 222;records: 1;plaintext: 142;end: final
printf 'not sealed at all\n'|1|form: binary;problem: not a sealed file
TABLE

# From a pipe, whose length is known only at its end.
"${tool[@]}" inspect <five.kz >out 2>"$runerr"
ran
tr -d '\r' <out >out.txt
[ "$code" = 0 ] && grep -qxF "length: 255" out.txt && grep -qxF "keyfiles: 2" out.txt && result ok ||
  result fail "inspect of a pipe; $(shown)"
cat onearmour.kz | "${tool[@]}" inspect --json - >out 2>"$runerr"
ran
tr -d '\r' <out >out.txt
[ "$code" = 0 ] && grep -qF '"form": "armour"' out.txt && grep -qF '"length": 111' out.txt && result ok ||
  result fail "inspect --json of an armour from a pipe; $(shown)"

finish inspect
