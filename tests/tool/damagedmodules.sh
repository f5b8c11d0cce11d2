#!/usr/bin/env bash
# Damaged copies of the module, where a loader is weakest: a few random
# bytes overwritten in the headers or in the tables the system's loader
# reads (the dynamic section, the symbols and their hash tables; the
# exports, imports and relocations of a DLL). Each copy is run with info and
# selftest: the tool may refuse it or run it, but never crash, hang or say
# more than one line on standard error, and leaves no temporary. The seed is
# fixed, so a failure repeats.
# Usage: damagedmodules.sh OBJDUMP MODULE -- TOOL [RUNNER...]
set -u
objdump=$1 module=$2
shift 3
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"

makework

# A Windows program starts slowly under Wine: fewer copies there.
variants=80
$windows && variants=48

# The file ranges "OFFSET SIZE" to damage: the first KiB (the headers, and
# in a small module the tables after them) and each of the loader's tables.
ranges=("0 1024")
while read -r _ name size _ _ offset _; do
  case $name in
    .dynamic | .dynsym | .dynstr | .gnu.hash | .hash | .gnu.version* | .rela.dyn | .edata | .idata | .reloc) ;;
    *) continue ;;
  esac
  [ $((16#$size)) -gt 0 ] && ranges+=("$((16#$offset)) $((16#$size))")
done < <("$objdump" -h "$module" | grep -E '^ +[0-9]+ ')
[ ${#ranges[@]} -gt 1 ] || { echo "FAIL: $objdump finds no loader tables in $module"; exit 1; }

RANDOM=1729
extension=${module##*.}
for ((v = 0; v < variants; v++)); do
  copy=damaged$v.$extension
  cp "$module" "$copy"
  read -r first length <<<"${ranges[RANDOM % ${#ranges[@]}]}"
  for ((n = 0; n < 1 + RANDOM % 4; n++)); do
    # Drawn here, not inside $(...): a subshell's RANDOM is seeded anew, so
    # the variants would differ from run to run.
    byte=$((RANDOM % 256)) at=$((first + (RANDOM * 32768 + RANDOM) % length))
    printf "\\x$(printf %02x $byte)" | dd of="$copy" bs=1 seek=$at conv=notrunc status=none
  done
  for command in info selftest; do
    timeout 20 "${tool[@]}" "$copy" $command >stdout 2>stderr
    code=$?
    lines=$(own stderr | wc -l)
    leftovers=$(ls -A | grep -vE '^(damaged[0-9]+\.'"$extension"'|stdout|stderr)$' | tr '\n' ' ')
    [[ $code =~ ^[0-3]$ ]] && [ "$lines" -le 1 ] && [ -z "$leftovers" ] && result ok ||
      result fail "variant $v ($command): exit $code, $lines lines on stderr: $(head -c 300 stderr); left: $leftovers"
  done
  rm -f "$copy"
done

finish damagedmodules
