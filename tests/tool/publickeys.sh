#!/usr/bin/env bash
# Public keys through the host tool: the worked examples (vii) and (viii)
# (a public key and a key file) open with the identity, in its text form
# and as PKCS#8 PEM, and with K_a; keygen --identity and publickey; files
# sealed to public keys and key files mixed, each holder opening alone;
# and tables of bad input, each refused with its exit status and its one
# line, nothing left at --out. On Linux, under Wine and under qemu.
# Usage: publickeys.sh MODULE EIGHT -- TOOL [RUNNER...]
set -u
module=$1
eight=$2
shift 3
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"
makework
umask 077

unhex 8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef >ka
printf 'Kuznechik sealed-file example.\n' >plain
python3 -c 'import sys; sys.stdout.buffer.write(bytes(j % 251 for j in range(65636)))' >counting
# Example (vii): the identity d = 01..20 (little-endian), its public key,
# then K_a.
identity=kzsecret0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20
public=kzpub000ad8811b8280e56a2c9b37b7170a3de04039df9151482097e3cc0669ecb7a0623f29508cc68b124c3d15a4e2a26e3e71dc391fb2c62d558071878e6814f9a3
printf '# example (vii)\n%s\n' "$identity" >me.id
unhex "4b5a5345414c02100200000000000000606162636465666768696a6b6c6d6e6f\
707172737475767778797a7b7c7d7e7f03000000000000000102030405060708\
b6749ce1d202dd4550a1ad7a8797e16e47cfdb0a0b446465e447f56abb4dae1b\
43cad001b96e51d4f10df16549327c9eea30e0a74adf0ce5a01c5934ec52edc6\
6f372f8fefe51579dabc08d1ddae7830d17f1eb4a9d1f63ed025d14c76517baa\
534c083de96071dbfcea4c7de6efd5aa01000000000000000000000000000000\
05aba99c998b1a8449aeedc962d2a11a5793ccce4a303330eaffbedf64782b98\
48357e042dce6854c0d68418286423d28ab3dc4026df24e13ef11ccfbb801aae\
53f5f0a19e59f034bb3605bd1088d8a4375f7f67af75b6bd88036cf8df59e4f1\
a55dfb62b01530df2084d467964318f03fb8940ce0047d6b1c274c671b4ef3" >seven.kz
# Example (viii), as the library sealed it, checked by its digest.
cp "$eight" eight.kz
[ "$(sha256sum <eight.kz | cut -c1-64)" = 6d9cae0c5ba5ebdb0a8252253d605a72d2b40b8c3fb259a8c170ed24ae1cfdf9 ] &&
  result ok || result fail "example (viii)'s file has the format's digest"
# pem LABEL HEX: one PEM block of the DER bytes HEX.
pem() { printf -- '-----BEGIN %s-----\n%s\n-----END %s-----\n' "$1" "$(unhex "$2" | base64 -w 64)" "$1"; }
# The algorithm id-tc26-gost3410-12-256 with the parameters OID given.
algorithm() { printf '301706082a85030701010101300b06092a85030701020101%s' "$1"; }
d=0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20
pem "PRIVATE KEY" "303e020100$(algorithm 01)0420$d" >me.pem
# A public key of the other 256-bit curve (paramSetB, ...1.1.2).
pem "PUBLIC KEY" "305e$(algorithm 02)034300044$(printf '0%.0s' $(seq 129))" >otherb.pem

mkdir opened
# opens NAME FILE PLAIN WAYS...: FILE opens to PLAIN with the ways given.
opens() {
  local name=$1 file=$2 plaintext=$3
  shift 3
  rm -f opened/*
  run "$module" open "$@" -i "$file" -o opened/file -q
  [ "$code" = 0 ] && cmp -s "$plaintext" opened/file && result ok || result fail "$name; $(shown)"
}
opens "(vii) with the identity" seven.kz plain -k me.id
opens "(vii) with the identity as PKCS#8 PEM" seven.kz plain -k me.pem
opens "(vii) with K_a" seven.kz plain -k ka
opens "(viii) with the identity" eight.kz counting -k me.id
opens "(viii) with K_a" eight.kz counting -k ka
opens "(viii) with K_a and the identity" eight.kz counting -k ka -k me.id

# publickey: the public key line of the identity, in either form.
for form in me.id me.pem; do
  run publickey -k $form
  [ "$code" = 0 ] && [ "$(cat out.txt)" = "$public" ] && result ok || result fail "publickey -k $form; $(shown)"
done

# keygen --identity: a new identity file, its public key on standard error,
# never over an existing file.
run keygen --identity -o new.id
line=$(grep '^kzpub' err.txt)
[ "$code" = 0 ] && [ "$(head -c 14 new.id)" = "# public key: " ] && [ "$(sed -n 1p new.id | cut -c15-)" = "$line" ] &&
  [ "$(sed -n 2p new.id | cut -c1-8)" = kzsecret ] && [ "$(wc -l <new.id)" = 2 ] && result ok ||
  result fail "keygen --identity; $(shown)"
if ! $windows; then
  [ "$(stat -c %a new.id)" = 600 ] && result ok || result fail "a new identity file is its owner's only: $(stat -c %a new.id)"
fi
run publickey -k new.id
[ "$code" = 0 ] && [ "$(cat out.txt)" = "$line" ] && result ok || result fail "publickey of a new identity; $(shown)"
cp new.id new.copy
run keygen --identity -o new.id
[ "$code" = 2 ] && oneline "new.id exists; keygen never replaces a file" && cmp -s new.id new.copy && result ok ||
  result fail "keygen --identity over a file; $(shown)"
run keygen --identity -o other.id
other=$(grep '^kzpub' err.txt)

# Sealed to public keys and key files mixed, in the order given: each
# holder opens alone; an identity it was not sealed to does not.
head -c 32 /dev/urandom >kb
printf '# the team\n\n%s\r\n%s\n' "$line" "$public" >team.txt
head -c 70000 /dev/urandom >data
run "$module" seal -k kb -R team.txt -r "$other" -k ka -i data -o mixed.kz -q
[ "$code" = 0 ] && [ "$(wc -c <mixed.kz)" = $((80 + 2 * 64 + 3 * 128 + 70000 + 2 * 16)) ] && result ok ||
  result fail "seal to two key files and three public keys; $(shown)"
# The kinds of the five stanzas, in order: 01, 03, 03, 03, 01.
kinds=""
for at in 48 112 240 368 496; do kinds+=$(od -An -tx1 -j $at -N 1 mixed.kz | tr -d ' '); done
[ "$kinds" = 0103030301 ] && result ok || result fail "the stanzas in the order given: $kinds"
run inspect mixed.kz
grep -q '^keyfiles: 2$' out.txt && grep -q '^publickeys: 3$' out.txt && result ok || result fail "inspect; $(shown)"
for way in kb new.id me.id other.id ka; do opens "mixed, opened with $way alone" mixed.kz data -k $way; done
run "$module" seal -r "$public" -i plain -o public.kz -q
[ "$code" = 0 ] && [ "$(wc -c <public.kz)" = $((80 + 128 + 31 + 16)) ] && result ok || result fail "seal -r; $(shown)"
opens "sealed to one public key" public.kz plain -k me.id
run "$module" seal -k ka -i plain -o one.kz -q
[ "$(od -An -tx1 -j 6 -N 1 one.kz | tr -d ' ')" = 01 ] && result ok || result fail "one key file alone is version 1"

# open's refusals, nothing left at --out.
while IFS='|' read -r file ways status message; do
  [[ -z $file || $file == '#'* ]] && continue
  rm -f opened/*
  run "$module" open $ways -i "$file" -o opened/file
  holds opened && [ "$code" = "$status" ] && [ "$(cat err.txt)" = "kuznechikhost: $message" ] && result ok ||
    result fail "open $file $ways: exit $code, '$(cat err.txt)'; want $status '$message'"
done <<TABLE
seven.kz|-k other.id|1|no identity given opens this file, or the header is damaged
seven.kz|-k kb|1|wrong key, or the header is damaged
seven.kz|-k kb -k other.id|1|no key or identity given opens this file, or the header is damaged
public.kz|-k ka|1|this file is sealed to public keys only: give an identity
one.kz|-k me.id|1|this file is not sealed to a public key
TABLE
# E + T, T and 2T (T of order 4) in place of (vii)'s E; a UKM of 0.
for point in 58910cfdd528286f9fa92313b20cebe89555289723f5b327b10ddd07a7f8722a18269fe470df7e0e367d0e486d41bdda1d8d77bfb49759c3a4fa09d8236e771d \
  77592f8c11c5e7acc09d6af3d1805dbc5393c3955d5ab43875003505c6807f7fcaee715bcbb048f9bd26c0258a7de7ca0446b53ee7f0e255a0fe60f0ad7d8181 \
  aa4aa1e7dc7530a67ec42a195cfe448758d978d4444b978e15ff95f573fe00010000000000000000000000000000000000000000000000000000000000000000 \
  UKM; do
  cp seven.kz hostile.kz
  if [ $point = UKM ]; then at=56 bytes=0000000000000000; else at=64 bytes=$point; fi
  unhex "$bytes" | dd of=hostile.kz bs=1 seek=$at conv=notrunc status=none
  rm -f opened/*
  run "$module" open -k me.id -i hostile.kz -o opened/file
  holds opened && [ "$code" = 1 ] && oneline "^kuznechikhost: unsupported sealed-file parameters$" && result ok ||
    result fail "(vii) with ${point:0:16}... in place of E; $(shown)"
done
# Identities refused: d = 0, d = q, d above q, a public key's line.
printf 'kzsecret%064d\n' 0 >zero.id
printf 'kzsecret670c366c55af15c135667bc8dfcdd80f00000000000000000000000000000040\n' >q.id
printf '# nothing here\nkzsecret%s\n' "$(printf 'f%.0s' $(seq 64))" >high.id
printf '%s\n' "$public" >public.id
while IFS='|' read -r file message; do
  rm -f opened/*
  run "$module" open -k $file -i seven.kz -o opened/file
  holds opened && [ "$code" = 2 ] && [ "$(cat err.txt)" = "kuznechikhost: $message" ] && result ok ||
    result fail "open -k $file: exit $code, '$(cat err.txt)'; want '$message'"
done <<TABLE
zero.id|not a valid identity: line 1 of zero.id
q.id|not a valid identity: line 1 of q.id
high.id|not a valid identity: line 2 of high.id
public.id|line 1 of public.id is a public key, not an identity
TABLE
if ! $windows; then
  cp me.id shared.id
  chmod 644 shared.id
  rm -f opened/*
  run "$module" open -k shared.id -i seven.kz -o opened/file -q
  [ "$code" = 0 ] && cmp -s plain opened/file &&
    oneline "warning: shared.id can be read by others than its owner \(mode 0644\); chmod 600 shared.id" &&
    result ok || result fail "an identity file others can read: warned; $(shown)"
fi

# seal's refusals of bad input, before anything exists at --out.
offcurve=${public:0:132}4
printf '%s\n# a comment\nkzpub0123\n' "$public" >badline.txt
printf '\n\n%s\n' "$offcurve" >offcurve.txt
printf '%s\n' "$public" >again.txt
keys=() recipients=()
for i in $(seq 9); do head -c 32 /dev/urandom >k$i; keys+=(-k k$i); done
for i in $(seq 8); do run keygen --identity -o r$i.id; recipients+=(-r "$(grep '^kzpub' err.txt)"); done
while IFS='|' read -r ways message; do
  rm -f opened/*
  eval "run \"\$module\" seal $ways -i plain -o opened/file"
  holds opened && [ "$code" = 2 ] && [ "$(cat err.txt)" = "kuznechikhost: $message" ] && result ok ||
    result fail "seal $ways: exit $code, '$(cat err.txt)'; want '$message'"
done <<TABLE
-r ${public:0:100}|-r ${public:0:21}... is not a public key (kzpub and 128 hex digits)
-r $offcurve|not a valid public key: -r ${public:0:21}...
-R badline.txt|line 3 of badline.txt is not a public key (kzpub and 128 hex digits)
-R offcurve.txt|not a valid public key: line 3 of offcurve.txt
-r $public -R again.txt|the same public key is given twice (public keys 1 and 2)
-R otherb.pem|otherb.pem: a key of another curve (parameters OID 1.2.643.7.1.2.1.1.2): only id-tc26-gost-3410-2012-256-paramSetA is supported
-k me.id|me.id is an identity: seal to its public key with -r or -R (kuznechikhost publickey -k FILE prints it)
-r $public --passphrase-file ka|give public keys or a passphrase, not both
\${keys[@]} \${recipients[@]}|seal takes at most 16 key files and public keys, got 17
TABLE
run "$module" seal "${keys[@]:0:16}" "${recipients[@]}" -i plain -o sixteen.kz -q
[ "$code" = 0 ] && [ "$(wc -c <sixteen.kz)" = $((80 + 8 * 64 + 8 * 128 + 31 + 16)) ] && result ok ||
  result fail "8 key files and 8 public keys; $(shown)"
opens "the last of 16 stanzas" sixteen.kz plain -k r8.id

finish publickeys
