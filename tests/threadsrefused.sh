#!/usr/bin/env bash
# A job whose threads the system refuses still gives the right bytes: the
# tool runs, as user nobody, under a limit of two processes of that user,
# which leaves room for the module's process and for no thread of the many
# that the job asks for, on either side, and encrypts and decrypts
# several chunks of every parallel mode; the bytes must be those of a run on
# all threads. Needs root, to change user and set the
# limit; elsewhere it is skipped.
# Usage: threadsrefused.sh MODULE TOOL
set -u
module=$1 tool=$2
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null || ! command -v prlimit >/dev/null; then
  echo "SKIPPED: needs root, setpriv and prlimit (util-linux)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 777 "$work"
head -c $((9 << 20 | 5)) /dev/urandom >"$work/plain"
head -c 32 /dev/urandom >"$work/key"
chmod 644 "$work/plain" "$work/key"
# Copies that user nobody can reach, wherever the build tree lies.
cp "$module" "$work/module.so" && cp "$tool" "$work/tool" && chmod 755 "$work/module.so" "$work/tool"
# limited COMMAND...: as nobody, at most two processes of that user.
limited() { setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc=2 "$@"; }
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
