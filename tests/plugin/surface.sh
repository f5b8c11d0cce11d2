#!/usr/bin/env bash
# Checks the built Linux module's surface: exactly the six functions exported,
# no shared library needed at all (not even libc), nothing imported, no code
# run at load or unload.
# Usage: surface.sh NM READELF MODULE.so
set -u
nm=$1 readelf=$2 module=$3
failed=0
fail() { echo "FAIL: $*"; failed=1; }

exports=$("$nm" -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
expected="crypt decrypt getblocksize getciphername getkeysize setup "
echo "exports: $exports"
[ "$exports" = "$expected" ] || fail "exports are '$exports', not '$expected'"

needed=$("$readelf" -d "$module" | awk '/\(NEEDED\)/ {print $NF}' | tr -d '[]' | tr '\n' ' ')
echo "needs: ${needed:-nothing}"
[ -z "$needed" ] || fail "needs shared libraries: $needed"

imports=$("$nm" -D --undefined-only "$module" | awk '{print $NF}' | tr '\n' ' ')
echo "imports: ${imports:-nothing}"
[ -z "$imports" ] || fail "imports $imports"

sections=$("$readelf" -SW "$module" | grep -oE '\.(init_array|fini_array|ctors|dtors|init|fini|preinit_array)\b' | sort -u | tr '\n' ' ')
[ -z "$sections" ] || fail "has start-up or tear-down sections: $sections"

[ $failed -eq 0 ] && echo "surface ok"
exit $failed
