#!/usr/bin/env bash
# The habits people bring from gzip, age and gpg, through the real tool: a
# row per slip (its exit status and its one line, nothing written where it
# is refused); file arguments that say where they wrote when standard
# output is not a terminal, -c, names ending in .kz; modes and times kept
# (Linux); exit statuses of paths that cannot be outputs; open -p that
# reads the header before it asks; the README's examples of the host tool,
# in order.
# Usage: habits.sh MODULE -- TOOL [RUNNER...]
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"
export LC_ALL=C
makework
umask 022
head -c 32 /dev/urandom >k.key
chmod 600 k.key
printf 'the first letter\n' >a.txt
printf 'the second letter\n' >b.txt
"${tool[@]}" "$module" seal -q -k k.key -i a.txt -o sealed.kz
printf 'pw\n' >open.phrase
chmod 644 open.phrase
mkdir adir
cp a.txt a.kept

echo "== slips: a row each, its exit status and its one line"
# arguments | exit | the one line (ERE) | a file that must not exist after
rows=(
  "-k k.key seal a.txt|2|^kuznechikhost: put -k after seal: kuznechikhost [^ ]+ seal -k k.key a.txt$|a.txt.kz"
  "-q -k k.key open sealed.kz|2|^kuznechikhost: put -q after open: kuznechikhost [^ ]+ open -q -k k.key sealed.kz$|sealed"
  "encrypt -k k.key a.txt|2|^kuznechikhost: to encrypt a file, seal it: kuznechikhost seal -k KEY FILE; encrypt without --mode|a.txt.kz"
  "decrypt -k k.key sealed.kz|2|^kuznechikhost: to open a sealed file: kuznechikhost open -k KEY FILE.kz; decrypt without --mode|sealed"
  "encrypt a.txt|2|^kuznechikhost: to encrypt a file, seal it: kuznechikhost seal -k KEY FILE; encrypt takes --mode|a.txt.kz"
  "keygen one.key two.key|2|^kuznechikhost: keygen writes one key file, got 'one.key' and 'two.key'$|one.key"
  "seal -k k.key a.txt b.txt a.txt|2|^kuznechikhost: the input a.txt is given twice$|b.txt.kz"
  "seal -k k.key a.txt ./b.txt b.txt|2|^kuznechikhost: the input b.txt is the same file as the input ./b.txt$|a.txt.kz"
  "seal -k k.key sealed.kz|2|^kuznechikhost: the input sealed.kz ends in .kz already: seal it with --out FILE$|sealed.kz.kz"
  "open -k k.key a.txt|2|^kuznechikhost: the input a.txt does not end in .kz: open it alone with --out FILE$|a"
  "seal -c -k k.key a.txt b.txt|2|^kuznechikhost: --stdout takes one input; seal writes each of several beside its input$|a.txt.kz"
  "seal -c -o x.kz -k k.key a.txt|2|^kuznechikhost: give --stdout or --out, not both$|x.kz"
  "open -k k.key -i sealed.kz -o adir|2|^kuznechikhost: cannot write adir: |adir/sealed"
  "open -k k.key -i sealed.kz -o nodir/x|2|^kuznechikhost: cannot create nodir/x: |nodir"
  "seal -k k.key -i a.txt -o adir/|2|^kuznechikhost: cannot [a-z]+ adir/: |adir/.kz"
  "open -p -i sealed.kz -o opened|1|^kuznechikhost: this file is sealed with a key file$|opened"
  "open --passphrase-file open.phrase -i sealed.kz -o opened|1|this file is sealed with a key file$|opened"
  "open -p -i a.txt -o opened|1|^kuznechikhost: not a sealed file$|opened"
)
for row in "${rows[@]}"; do
  IFS='|' read -r arguments exit line absent <<<"$row"
  read -r -a words <<<"$arguments"
  run "$module" "${words[@]}" </dev/null
  # The passphrase file's row also warns that others can read it.
  if [[ "$arguments" == *open.phrase* ]]; then
    good=false
    $windows || { [ "$(wc -l <err.txt)" = 2 ] && grep -q 'warning: open.phrase can be read by others' err.txt &&
      grep -qE -- "$line" err.txt && good=true; }
    $windows && oneline "$line" && good=true
  else
    good=false
    oneline "$line" && good=true
  fi
  $good && [ "$code" = "$exit" ] && [ ! -e "$absent" ] && cmp -s a.txt a.kept && result ok ||
    result fail "$arguments: want exit $exit, /$line/ and no $absent; $(shown)"
  rm -f a.txt.kz b.txt.kz
done
run help seal
[ "$code" = 0 ] && grep -q '^Usage: kuznechikhost \[--module FILE\] seal ' out.txt && [ ! -s err.txt ] && result ok ||
  result fail "help seal: want seal's help on standard output; $(shown)"
run keygen new.key
[ "$code" = 0 ] && oneline '^kuznechikhost: wrote a new key to new.key; ' && [ "$(wc -c <new.key)" = 32 ] && result ok ||
  result fail "keygen FILE: want a new key in FILE; $(shown)"
$windows || { [ "$(stat -c %a new.key)" = 600 ] && result ok || result fail "keygen FILE: mode $(stat -c %a new.key)"; }

echo "== file arguments say where they wrote when standard output is not a terminal"
touch -d '2021-02-03 04:05:06' a.txt
run "$module" seal -k k.key a.txt b.txt
[ "$(stat -c %Y a.txt.kz)" = "$(stat -c %Y a.txt)" ] && result ok ||
  result fail "seal beside itself: want the input's time; $(stat -c %Y a.txt.kz) against $(stat -c %Y a.txt)"
[ "$code" = 0 ] && [ "$(cat err.txt)" = "kuznechikhost: a.txt -> a.txt.kz
kuznechikhost: b.txt -> b.txt.kz" ] && [ ! -s out.txt ] && result ok ||
  result fail "seal a.txt b.txt >file: want a line naming each output; $(shown)"
run "$module" seal -k k.key -f a.txt a.txt.kz b.txt.kz b.txt
[ "$code" = 0 ] && [ "$(cat err.txt)" = "kuznechikhost: skipping a.txt.kz, which ends in .kz already
kuznechikhost: skipping b.txt.kz, which ends in .kz already
kuznechikhost: a.txt -> a.txt.kz
kuznechikhost: b.txt -> b.txt.kz" ] && [ ! -e a.txt.kz.kz ] && result ok ||
  result fail "seal of names ending in .kz among others: want them skipped with a line each; $(shown)"
mkdir back && mv a.txt.kz b.txt.kz back/ && cp a.txt back/a.txt
run "$module" open -q -k k.key back/a.txt back/a.txt.kz back/b.txt.kz
[ "$code" = 2 ] && [ "$(cat err.txt)" = "kuznechikhost: skipping back/a.txt, which does not end in .kz
kuznechikhost: the output back/a.txt exists; give --force to replace it" ] && cmp -s back/b.txt b.txt && result ok ||
  result fail "open -q of a plain name among sealed ones: want it skipped, the existing output refused; $(shown)"
run "$module" open -q -f -k k.key back/a.txt.kz
[ "$code" = 0 ] && [ ! -s err.txt ] && cmp -s back/a.txt a.txt && result ok || result fail "open -q -f: $(shown)"
run "$module" seal -c -k k.key a.txt
cp out a.stream
[ "$code" = 0 ] && [ ! -s err.txt ] && [ ! -e a.txt.kz ] && result ok || result fail "seal -c a.txt; $(shown)"
run "$module" open -c -k k.key a.stream
[ "$code" = 0 ] && cmp -s out a.txt && [ ! -s err.txt ] && result ok || result fail "open -c of seal -c's output; $(shown)"

if ! $windows; then
  echo "== Linux: modes and times kept, plaintext of a stream private, a replaced file's mode kept"
  mkdir modes && cd modes || exit 1
  cp ../k.key .
  printf 'secret\n' >s.txt
  chmod 600 s.txt
  touch -d '2021-02-03 04:05:06' s.txt
  run "$module" seal -q -k k.key s.txt
  stamp=$(stat -c %Y s.txt)
  [ "$code" = 0 ] && [ "$(stat -c %a s.txt.kz)" = 600 ] && [ "$(stat -c %Y s.txt.kz)" = "$stamp" ] && result ok ||
    result fail "seal of a 0600 file beside itself: want 0600 and its time; $(stat -c '%a %Y' s.txt.kz) against $stamp"
  rm s.txt
  run "$module" open -q -k k.key s.txt.kz
  [ "$code" = 0 ] && [ "$(stat -c %a s.txt)" = 600 ] && [ "$(stat -c %Y s.txt)" = "$stamp" ] && result ok ||
    result fail "open of a 0600 file beside itself: want 0600 and its time; $(stat -c '%a %Y' s.txt)"
  chmod 640 s.txt
  run "$module" seal -q -k k.key -i s.txt -o named.kz
  [ "$code" = 0 ] && [ "$(stat -c %a named.kz)" = 640 ] && result ok ||
    result fail "seal -i 0640 -o new: want 0640; $(stat -c %a named.kz)"
  cat s.txt.kz | "${tool[@]}" "$module" open -q -k k.key -o fromstream 2>err
  [ "$(stat -c %a fromstream)" = 600 ] && cmp -s fromstream s.txt && result ok ||
    result fail "open of a stream to a new file: want 0600; $(stat -c %a fromstream) $(cat err)"
  cat s.txt | "${tool[@]}" "$module" decrypt --mode ctr --iv 0011223344556677 -q -k k.key -o decrypted 2>err
  [ "$(stat -c %a decrypted)" = 600 ] && result ok ||
    result fail "decrypt of a stream to a new file: want 0600; $(stat -c %a decrypted) $(cat err)"
  printf 'old\n' >replaced && chmod 640 replaced
  run "$module" open -q -k k.key -i s.txt.kz -o replaced
  [ "$code" = 0 ] && [ "$(stat -c %a replaced)" = 640 ] && cmp -s replaced s.txt && result ok ||
    result fail "open over a 0640 file: want it replaced, 0640 kept; $(stat -c %a replaced); $(shown)"
  cd .. || exit 1
fi

echo "== the README's examples of the host tool, in order"
mkdir readme && cd readme || exit 1
head -c 100000 /dev/urandom >report.pdf
cp report.pdf report.kept
mkdir letters photos
printf 'dear a\n' >letters/a && printf 'dear b\n' >letters/b && cp -R letters letters.kept
printf 'a photo\n' >photos/one.jpg
examples=(
  "info"
  "keygen -o my.key"
  "keygen -o ctr.key"
  "keygen -o mac.key"
  "seal -k my.key -i report.pdf -o report.pdf.kz"
  "open -k my.key -i report.pdf.kz -o report.pdf"
  "seal -k my.key letters/a letters/b"
  "open -k my.key -f letters/a.kz letters/b.kz"
  "mac -k mac.key -i report.pdf"
)
for example in "${examples[@]}"; do
  read -r -a words <<<"$example"
  run "$module" "${words[@]}"
  [ "$code" = 0 ] && result ok || result fail "the README's '$example'; $(shown)"
done
cmp -s report.pdf report.kept && cmp -s letters/a letters.kept/a && cmp -s letters/b letters.kept/b && result ok ||
  result fail "the README's examples did not give the files back"
tar c photos 2>/dev/null | "${tool[@]}" "$module" seal -k my.key >photos.tar.kz 2>err
code=$?
"${tool[@]}" "$module" open -k my.key -i photos.tar.kz -o - 2>/dev/null | tar x -O photos/one.jpg >one.jpg 2>/dev/null
[ "$code" = 0 ] && cmp -s one.jpg photos/one.jpg && result ok || result fail "the README's tar | seal > photos.tar.kz"
iv=$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
run "$module" encrypt -m ctr -k ctr.key --iv "$iv" -i report.pdf -o report.pdf.ctr
[ "$code" = 0 ] && [ "$(wc -c <report.pdf.ctr)" = 100000 ] && result ok || result fail "the README's raw ctr; $(shown)"
cd .. || exit 1

finish habits
