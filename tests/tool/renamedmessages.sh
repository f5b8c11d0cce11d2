#!/usr/bin/env bash
# The host tool with every message renamed (renamedtool: each one that
# failure makes, the library's and the tool's own, in capitals after
# "RENAMED: "): each failure on which the tool decides something, a row
# each, with the exit status and the line it must give, the tool's hints
# added after the renamed text. The same tool with the messages as they
# are does the same, which the other tests check; so nothing it decides
# depends on a message's text.
# Usage: renamed.sh MODULE -- RENAMEDTOOL
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"

makework
head -c 32 /dev/urandom >k.key
chmod 600 k.key
printf 'a plaintext\n' >a
printf 'a passphrase\n' >phrase
: >empty.phrase
chmod 600 phrase empty.phrase
mkdir folder
"${tool[@]}" "$module" seal -q -k k.key --in a --out a.kz 2>err || { echo "FAIL: the renamed tool does not seal: $(cat err)"; exit 1; }
"${tool[@]}" "$module" seal -q --passphrase-file phrase --iterations 1000 --in a --out p.kz 2>err ||
  { echo "FAIL: the renamed tool does not seal with a passphrase: $(cat err)"; exit 1; }
# p.kz with a count above the reader's limit (its stanza's bytes 4-7):
# refused before anything is derived.
{ head -c 52 p.kz; printf '\x00\x40\x00\x01'; tail -c +57 p.kz; } >many.kz

# command|exit status|an ERE the one line matches
rows=(
  "seal -q -k k.key a|2|^kuznechikhost: RENAMED: THE OUTPUT A\.KZ EXISTS; give --force to replace it$"
  "open -q -i a.kz -o opened|2|^kuznechikhost: RENAMED: THIS FILE IS SEALED WITH KEY FILES OR TO PUBLIC KEYS: GIVE A KEY FILE OR AN IDENTITY WITH --KEY-FILE FILE$"
  "open -q --passphrase-file phrase -i many.kz -o opened|1|^kuznechikhost: RENAMED: THE FILE ASKS FOR 4194305 .* \(give --max-iterations N to raise it, up to 67108864\)$"
  "open -q --passphrase-file empty.phrase -i p.kz -o opened|2|^kuznechikhost: RENAMED: THE PASSPHRASE IN EMPTY\.PHRASE IS EMPTY$"
  "open -q -p -i a.kz -o opened|1|^kuznechikhost: RENAMED: THIS FILE IS SEALED WITH A KEY FILE$"
  "encrypt --mode ctr --iv 0102030405060708 -k k.key --in missing --out opened|2|^kuznechikhost: RENAMED: CANNOT OPEN MISSING: "
  "encrypt --mode ctr --iv 0102030405060708 -k k.key --in folder --out opened|2|^kuznechikhost: RENAMED: CANNOT READ FOLDER: "
  "encrypt --mode ctr --iv 0102030405060708 -k k.key --in a --out nofolder/opened|2|^kuznechikhost: RENAMED: CANNOT CREATE NOFOLDER/OPENED: "
)
for row in "${rows[@]}"; do
  IFS='|' read -r command want line <<<"$row"
  # shellcheck disable=SC2086
  run "$module" $command
  [ "$code" = "$want" ] && oneline "$line" && [ ! -e opened ] && result ok ||
    result fail "$command: want exit $want and /$line/; $(shown)"
done

# A write-protected output says how to replace it. Root is never asked:
# where the suite runs as root, as a user of no account (4243) in a folder
# of its own, with copies of the module and the tool that it may run.
asuser=() place=mine
mkdir mine && cp "$module" mine/mod && cp "${tool[-1]}" mine/tool && cp k.key a mine/ ||
  { echo "FAIL: cannot copy"; exit 1; }
printf 'kept\n' >mine/protected
chmod 444 mine/protected
if [ "$(id -u)" = 0 ]; then
  asuser=(setpriv --reuid=4243 --regid=4243 --clear-groups)
  chmod 711 . && chown -R 4243:4243 mine || { echo "FAIL: cannot make the folder of user 4243"; exit 1; }
fi
(cd "$place" && exec "${asuser[@]}" ./tool ./mod encrypt --mode ctr --iv 0102030405060708 -k k.key --in a --out protected) \
  2>"$runerr" >/dev/null
ran
[ "$code" = 2 ] && oneline '^kuznechikhost: RENAMED: THE OUTPUT PROTECTED IS WRITE-PROTECTED; remove it first or give --force$' &&
  [ "$(cat mine/protected)" = kept ] && result ok || result fail "a write-protected output; $(shown)"

# A reader gone from standard output's pipe ends the tool quietly, as cat.
head -c 8000000 /dev/zero >big
"${tool[@]}" "$module" encrypt --mode ctr --iv 0102030405060708 -k k.key --in big 2>"$runerr" | head -c 1 >/dev/null
code=${PIPESTATUS[0]}
own "$runerr" >err.txt
[ "$code" = 141 ] && [ ! -s err.txt ] && result ok || result fail "a reader gone: want exit 141 and silence; exit $code, $(cat err.txt)"

finish renamed
