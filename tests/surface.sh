#!/usr/bin/env bash
# Checks the built Linux module's surface: exactly the six functions exported,
# no C++ runtime, libgcc_s or libm needed, no allocation function imported,
# no code run at load or unload.
# Usage: surface.sh MODULE.so
set -u
module=$1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

exports=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
expected="crypt decrypt getblocksize getciphername getkeysize setup "
echo "exports: $exports"
[ "$exports" = "$expected" ] || fail "exports are '$exports', not '$expected'"

needed=$(readelf -d "$module" | awk '/\(NEEDED\)/ {print $NF}' | tr -d '[]' | tr '\n' ' ')
echo "needs: ${needed:-nothing}"
case " $needed" in
  *libstdc++*|*libgcc_s*|*" libm."*) fail "needs a runtime library: $needed" ;;
esac

imports=$(nm -D --undefined-only "$module" | awk '{print $NF}' | tr '\n' ' ')
echo "imports: ${imports:-nothing}"
for name in $imports; do
  case "${name%%@*}" in
    malloc|calloc|realloc|free|aligned_alloc|posix_memalign|memalign|valloc|_Znw*|_Zna*|_Zdl*|_Zda*)
      fail "imports allocation function $name" ;;
  esac
done

sections=$(readelf -SW "$module" | grep -oE '\.(init_array|fini_array|ctors|dtors|init|fini|preinit_array)\b' | sort -u | tr '\n' ' ')
[ -z "$sections" ] || fail "has start-up or tear-down sections: $sections"

[ $failed -eq 0 ] && echo "surface ok"
exit $failed
