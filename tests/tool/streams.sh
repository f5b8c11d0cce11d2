#!/usr/bin/env bash
# Streams through the host tool and back, in every mode: every length that
# matters (0, 1, 15, 16, 17, 31, 33 bytes, 1 MiB + 1 and 4 MiB, one whole
# chunk of the modes),
# the same bytes out on 1, 2, 3 and 8 threads across chunk boundaries, and
# on Linux a large file, and a sealed and opened stream, through processes
# whose memory is capped far below their size.
# Usage: streams.sh MODULE -- TOOL [RUNNER...]
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"

makework
printf '%s\n' "$example_key" >key.hex
chunk=$((1 << 20))
head -c $((4 * chunk)) /dev/urandom >random.bin

# transform DIRECTION MODE IN OUT [OPTIONS...]
transform() {
  local direction=$1 mode=$2 in=$3 out=$4
  shift 4
  # shellcheck disable=SC2046
  "${tool[@]}" "$module" "$direction" --mode "$mode" --key-file key.hex $(ivof "$mode") --in "$in" --out "$out" \
    --quiet "$@" 2>err
}
size() { wc -c <"$1" | tr -d ' '; }

echo "== round trips at the lengths that matter"
for mode in ecb cbc cfb ofb ctr; do
  for length in 0 1 15 16 17 31 33 $((chunk + 1)) $((4 * chunk)); do
    head -c "$length" random.bin >in.bin
    if transform encrypt $mode in.bin enc.bin && transform decrypt $mode enc.bin back.bin && cmp -s in.bin back.bin; then
      want=$length
      [ $mode = ecb ] || [ $mode = cbc ] && want=$(((length / 16 + 1) * 16))
      [ "$(size enc.bin)" = "$want" ] && result ok || result fail "$mode, $length bytes: $(size enc.bin) encrypted, not $want"
    else
      result fail "$mode, $length bytes do not come back: $(cat err)"
    fi
  done
  # Whole blocks with no padding, both ways.
  case $mode in ecb | cbc)
    head -c 48 random.bin >in.bin
    transform encrypt $mode in.bin enc.bin --padding none && transform decrypt $mode enc.bin back.bin --padding none &&
      cmp -s in.bin back.bin && [ "$(size enc.bin)" = 48 ] && result ok || result fail "$mode --padding none: $(cat err)"
  esac
done

echo "== the same bytes on 1, 2, 3 and 8 threads, across chunk boundaries"
# Two and a half chunks and a partial block: two chunk boundaries, and in
# each chunk many pieces for the threads to share.
length=$((2 * chunk + chunk / 2 + 5))
head -c $length random.bin >in.bin
for mode in ecb cbc cfb ofb ctr; do
  transform encrypt $mode in.bin enc-1.bin --threads 1 || result fail "$mode encrypt: $(cat err)"
  transform decrypt $mode enc-1.bin back-1.bin --threads 1 || result fail "$mode decrypt: $(cat err)"
  cmp -s in.bin back-1.bin && result ok || result fail "$mode, $length bytes do not come back"
  for threads in 2 3 8; do
    transform encrypt $mode in.bin enc-$threads.bin --threads $threads &&
      cmp -s enc-1.bin enc-$threads.bin && result ok || result fail "$mode encrypt on $threads threads differs: $(cat err)"
    transform decrypt $mode enc-1.bin back-$threads.bin --threads $threads &&
      cmp -s in.bin back-$threads.bin && result ok || result fail "$mode decrypt on $threads threads differs: $(cat err)"
  done
done

if $windows || $emulated || [ -n "${sanitizer:-}" ]; then
  echo "== a large file in bounded memory: only natively, with no sanitizer (which needs memory of its own)"
else
  echo "== a large file in bounded memory"
  # 64 MiB through a process allowed 48 MiB of address space, with small
  # thread stacks: reading the file whole would not fit.
  head -c $((64 * chunk)) /dev/zero >large.bin
  for mode in ctr cbc; do
    if (ulimit -s 256 && ulimit -v $((48 * 1024)) && transform encrypt $mode large.bin large.enc --threads 4 &&
      transform decrypt $mode large.enc large.back --threads 4) && cmp -s large.bin large.back; then
      result ok
    else
      result fail "$mode on 64 MiB in 48 MiB of memory: $(cat err)"
    fi
    rm -f large.enc large.back
  done
  # Sealed and opened through pipes, each process allowed 48 MiB of address
  # space: 96 MiB in and out, no file on the way.
  capped() { (ulimit -s 256 && ulimit -v $((48 * 1024)) && exec "${tool[@]}" "$module" "$@" --key-file key.hex \
    --threads 4 --quiet --out - 2>>err); }
  if head -c $((96 * chunk)) /dev/zero | capped seal | capped open | cmp -s - <(head -c $((96 * chunk)) /dev/zero); then
    result ok
  else
    result fail "seal and open of 96 MiB in 48 MiB of memory: $(cat err)"
  fi
fi

finish streams
