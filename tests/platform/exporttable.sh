#!/usr/bin/env bash
# Checks kuznechik.dll as objdump prints its headers: exactly the six names,
# undecorated, with ordinals 1 to 6; no import; an entry point; a version
# resource; and on x64 the unwind data (.pdata, .xdata) through which the
# system walks out of the module's frames.
# Usage: exporttable.sh OBJDUMP DLL
set -u
objdump=$1
dll=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

table=$("$objdump" -p "$dll") || { echo "FAIL: $objdump -p $dll"; exit 1; }

# "[Ordinal/Name Pointer] Table" lists "[index] name", index = ordinal - base.
base=$(awk '/^Ordinal Base/ {print $3}' <<<"$table")
[ "$base" = 1 ] || fail "ordinal base is '$base', not 1"
names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^\t\[/ {gsub(/[][]/, " "); print $1 + 1, $2; next} on {exit}' <<<"$table" | sort -n)
echo "exports (ordinal name):"
echo "$names"
expected=$'1 setup\n2 crypt\n3 decrypt\n4 getblocksize\n5 getkeysize\n6 getciphername'
[ "$names" = "$expected" ] || fail "the export table is not exactly the six names with ordinals 1 to 6"
count=$(awk '/^Export Address Table -- Ordinal Base/ {on=1; next} on && /Export RVA/ {n++} on && /^$/ {exit} END {print n+0}' <<<"$table")
[ "$count" = 6 ] || fail "$count addresses in the export address table, not 6"

imports=$(awk '/DLL Name:/ {print $3}' <<<"$table" | tr '\n' ' ')
echo "imported DLLs: ${imports:-none}"
[ -z "$imports" ] || fail "imports from $imports"

entry=$(awk '/^AddressOfEntryPoint/ {print $2}' <<<"$table")
echo "entry point: $entry"
[ -n "$entry" ] && [ "$((16#$entry))" -ne 0 ] || fail "no entry point"

directory() { awk -v name="$1" '$0 ~ name {print $3; exit}' <<<"$table"; }
sections=$("$objdump" -h "$dll" | awk '$1 ~ /^[0-9]+$/ {print $2}' | tr '\n' ' ')
echo "sections: $sections"
[ "$((16#$(directory 'Resource Directory')))" -ne 0 ] && [[ " $sections" == *" .rsrc "* ]] ||
  fail "no resource (.rsrc): the version resource is missing"
magic=$(awk '/^Magic/ {print $2}' <<<"$table")
if [ "$magic" = 010b ]; then
  # On 32-bit x86 an export that pops its own argument ("ret $4", stdcall)
  # breaks every host that calls it as the C function it is declared as.
  # Each export's first return says how it leaves the stack; the file may be
  # stripped, so the addresses come from the export table.
  imagebase=$((16#$(awk '/^ImageBase/ {print $2}' <<<"$table")))
  popping=0
  for rva in $(awk '/^Export Address Table -- Ordinal Base/ {on=1; next} on && /Export RVA/ {print $(NF-2)} on && /^$/ {exit}' <<<"$table"); do
    start=$((imagebase + 16#$rva))
    first=$("$objdump" -d --start-address=$start --stop-address=$((start + 256)) "$dll" | grep -m1 -E $'\tret')
    [[ "$first" == *'ret '*'$'* ]] && popping=$((popping + 1))
  done
  echo "exports that pop their arguments: $popping"
  [ "$popping" -eq 0 ] || fail "$popping exports are not cdecl (they end in ret \$n)"
fi
if [ "$magic" = 020b ]; then
  [ "$((16#$(directory 'Exception Directory')))" -ne 0 ] && [[ " $sections" == *" .pdata "* ]] &&
    [[ " $sections" == *" .xdata "* ]] || fail "a 64-bit DLL without unwind data (.pdata, .xdata)"
fi

[ $failed -eq 0 ] && echo "export table ok"
exit $failed
