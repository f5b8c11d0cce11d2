#!/usr/bin/env bash
# A job whose threads the system refuses still gives the right bytes: the
# tool runs as a user of the test's own, made for this run and removed
# after, so that no other process counts against its limit of two
# processes; that leaves room for the module's process and for no thread of
# the many the job asks for, on either side. It encrypts and decrypts
# several chunks of every parallel mode; the bytes must be those of a run on
# all threads. Needs root and useradd, to make the user, change to it and
# set the limit; elsewhere it is skipped.
# Usage: threadsrefused.sh MODULE TOOL
set -u
module=$1 tool=$2
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null || ! command -v prlimit >/dev/null ||
  ! command -v useradd >/dev/null || ! command -v userdel >/dev/null; then
  echo "SKIPPED: needs root, setpriv and prlimit (util-linux), useradd and userdel"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
source "$(dirname "$0")/../common/toolcommon.sh"
# A user name of this run alone: no other process has it, and two copies of
# the suite at once each make their own.
user=kzthr$$
makework 'userdel "$user" 2>/dev/null; groupdel "$user" 2>/dev/null'
if ! useradd --system --no-create-home --home-dir / --shell /usr/sbin/nologin --user-group "$user" 2>"$work/err"; then
  echo "FAIL: cannot make the test's user $user: $(cat "$work/err")"
  exit 1
fi
uid=$(id -u "$user") gid=$(id -g "$user")
chmod 777 "$work"
head -c $((9 << 20 | 5)) /dev/urandom >"$work/plain"
head -c 32 /dev/urandom >"$work/key"
chmod 644 "$work/plain" "$work/key"
# Copies that the test's user can reach, wherever the build tree lies.
cp "$module" "$work/module.so" && cp "$tool" "$work/tool" && chmod 755 "$work/module.so" "$work/tool"
# limited COMMAND...: as the test's user, at most two processes of it.
limited() { setpriv --reuid="$uid" --regid="$gid" --clear-groups prlimit --nproc=2 "$@"; }
failed=0
for mode in ctr ecb cbc; do
  iv=()
  case $mode in ctr) iv=(--iv 0011223344556677) ;; cbc) iv=(--iv 00112233445566778899aabbccddeeff) ;; esac
  "$tool" "$work/module.so" encrypt --mode $mode "${iv[@]}" --key-file "$work/key" --in "$work/plain" \
    --out "$work/expected.$mode" --quiet
  if ! limited "$work/tool" "$work/module.so" encrypt --mode $mode "${iv[@]}" --key-file "$work/key" --in "$work/plain" \
    --out "$work/got.$mode" --quiet 2>"$work/err"; then
    echo "FAIL: $mode: encrypting without threads failed: $(cat "$work/err")"
    failed=1
    continue
  fi
  cmp -s "$work/expected.$mode" "$work/got.$mode" || { echo "FAIL: $mode: other bytes without threads"; failed=1; }
  limited "$work/tool" "$work/module.so" decrypt --mode $mode "${iv[@]}" --key-file "$work/key" --in "$work/got.$mode" \
    --out "$work/back.$mode" --quiet && cmp -s "$work/plain" "$work/back.$mode" ||
    { echo "FAIL: $mode: decrypting without threads did not give the plaintext back"; failed=1; }
done
[ $failed = 0 ] && echo "threads refused: every mode gave the same bytes"
exit $failed
