#!/usr/bin/env bash
# Outputs in a folder that is sticky and writable by all (/tmp), where
# another user may plant the output's name: the tool runs as one user of
# the test (uid 4243, through setpriv), the other (uid 4244) plants a link
# to the first's file, a link that points nowhere yet into a folder of its
# own, a FIFO with a reader behind it and a file of its own. Each is refused
# with one line and exit 2, nothing written anywhere; the same in the
# user's own folder, and what belongs to the user or the folder's owner in
# the shared one, works as before. The kernel's protected_* settings do not
# matter: the tool keeps its own rules. Needs root and setpriv.
# Usage: sharedfolders.sh MODULE -- TOOL
set -u
module=$1
shift 2
tool=("$@")
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
  echo "SKIPPED: needs root and setpriv (util-linux)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
source "$(dirname "$0")/../common/toolcommon.sh"
reader=""
makework '[ -n "$reader" ] && kill "$reader" 2>/dev/null'
chmod 755 "$work"
user=4243 other=4244
as() {
  local uid=$1
  shift
  setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"
}
# Copies that both users can reach, wherever the build tree lies.
cp "$module" module.so && cp "${tool[-1]}" tool && chmod 755 module.so tool
head -c 32 /dev/urandom >k.key
chmod 600 k.key
printf 'the plaintext\n' >plain
./tool ./module.so seal -k k.key -i plain -o good.kz
chmod 644 good.kz
chown "$user" k.key
chmod 600 k.key
mkdir shared home loot caught
chmod 1777 shared
chown "$user:$user" home
chown "$other:$other" loot caught
chmod 777 loot
printf 'the user'"'"'s own file\n' >home/rc
chown "$user" home/rc
cp home/rc rc.kept
asuser() { as "$user" ./tool ./module.so open -k k.key -i good.kz "$@" >out 2>err; code=$?; own err >err.txt; }

as "$other" ln -s "$work/home/rc" shared/report.txt
as "$other" ln -s "$work/loot/new.txt" shared/dangling.txt
as "$other" mkfifo shared/fifo
as "$other" sh -c 'printf "its own\n" >shared/theirs.txt; chmod 666 shared/theirs.txt'
# A reader behind the FIFO, as the other user.
setpriv --reuid="$other" --regid="$other" --clear-groups sh -c "exec cat shared/fifo >caught/fromfifo" \
  </dev/null 2>/dev/null &
reader=$!

echo "== another user's names in the shared folder"
# output | the one line
cases=(
  "shared/report.txt|^kuznechikhost: refusing to follow shared/report.txt, a link that belongs to another user$"
  "shared/dangling.txt|^kuznechikhost: refusing to follow shared/dangling.txt, a link that belongs to another user$"
  "shared/fifo|^kuznechikhost: refusing to write shared/fifo, a FIFO that belongs to another user in a shared folder$"
  "shared/theirs.txt|^kuznechikhost: refusing to write shared/theirs.txt, a file that belongs to another user in a shared folder$"
)
for row in "${cases[@]}"; do
  IFS='|' read -r output line <<<"$row"
  for who in user root; do
    if [ $who = user ]; then asuser -o "$output"; else
      ./tool ./module.so open -k k.key -i good.kz -o "$output" >out 2>err
      code=$?
      own err >err.txt
    fi
    [ "$code" = 2 ] && oneline "$line" && cmp -s home/rc rc.kept && holds loot &&
      [ "$(cat shared/theirs.txt)" = "its own" ] && holds shared dangling.txt fifo report.txt theirs.txt &&
      result ok || result fail "$output as $who: want exit 2, /$line/ and nothing written; $(shown); loot: $(ls -A loot)"
  done
done
kill "$reader" 2>/dev/null
wait "$reader" 2>/dev/null
reader=""
[ ! -s caught/fromfifo ] && result ok || result fail "the FIFO's reader got $(wc -c <caught/fromfifo) bytes"

echo "== the same where they belong to the user or the folder's owner, and in the user's own folder"
as "$user" ln -s "$work/home/rc" shared/mine.txt
asuser -o shared/mine.txt
[ "$code" = 0 ] && [ -L shared/mine.txt ] && cmp -s home/rc plain && result ok ||
  result fail "a link of the user's own in the shared folder: want its target replaced; $(shown)"
cp rc.kept home/rc
ln -s "$work/home/rc" shared/owners.txt
asuser -o shared/owners.txt
[ "$code" = 0 ] && cmp -s home/rc plain && result ok ||
  result fail "a link of the folder's owner: want its target replaced; $(shown)"
cp rc.kept home/rc
as "$user" ln -s "$work/home/rc" home/link.txt
asuser -o home/link.txt
[ "$code" = 0 ] && [ -L home/link.txt ] && cmp -s home/rc plain && result ok ||
  result fail "a link in the user's own folder: want its target replaced, as before; $(shown)"
as "$user" ln -s "$work/home/made.txt" home/dangling.txt
asuser -o home/dangling.txt
[ "$code" = 0 ] && [ -L home/dangling.txt ] && cmp -s home/made.txt plain && result ok ||
  result fail "a dangling link in the user's own folder: want its target made, as before; $(shown)"
as "$user" mkfifo home/fifo
setpriv --reuid="$user" --regid="$user" --clear-groups sh -c "exec cat home/fifo >home/fromfifo" </dev/null 2>/dev/null &
reader=$!
asuser -o home/fifo
wait "$reader"
reader=""
[ "$code" = 0 ] && cmp -s home/fromfifo plain && result ok ||
  result fail "a FIFO in the user's own folder: want the plaintext through it, as before; $(shown)"
as "$user" sh -c 'printf old >shared/new.txt'
asuser -o shared/new.txt
[ "$code" = 0 ] && cmp -s shared/new.txt plain && result ok ||
  result fail "a file of the user's own in the shared folder: want it replaced; $(shown)"
asuser -o shared/fresh.txt
[ "$code" = 0 ] && cmp -s shared/fresh.txt plain && [ "$(stat -c %u shared/fresh.txt)" = "$user" ] && result ok ||
  result fail "a new file in the shared folder: want it made; $(shown)"

echo "== several files beside themselves in the shared folder"
cp plain shared/a && cp plain shared/b && chown "$user" shared/a shared/b
as "$other" ln -s "$work/loot/a.kz" shared/a.kz
as "$user" ./tool ./module.so seal -k k.key -q shared/a shared/b >out 2>err
code=$?
own err >err.txt
[ "$code" = 2 ] && oneline 'refusing to follow shared/a.kz, a link that belongs to another user' && holds loot &&
  [ -s shared/b.kz ] && result ok ||
  result fail "seal of a file whose .kz is another user's link: want it refused and the other sealed; $(shown)"

finish sharedfolders
