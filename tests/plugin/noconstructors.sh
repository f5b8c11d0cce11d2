#!/usr/bin/env bash
# Loading the module runs none of its own code: no object file of the module
# carries a constructor or destructor list, and the module has no start-up
# entries in its dynamic section.
# Usage: noconstructors.sh READELF MODULE OBJECT-OR-ARCHIVE...
set -u
readelf=$1 module=$2
shift 2
failed=0
for file in "$@"; do
  found=$("$readelf" -SW "$file" | grep -oE '\.(init_array|fini_array|preinit_array|ctors|dtors)\b' | sort -u | tr '\n' ' ')
  if [ -n "$found" ]; then echo "FAIL: $file has $found"; failed=1; else echo "ok   $(basename "$file"): no constructors"; fi
done
entries=$("$readelf" -dW "$module" | grep -oE '\((INIT|FINI|INIT_ARRAY|FINI_ARRAY|PREINIT_ARRAY)(SZ)?\)' | sort -u | tr '\n' ' ')
if [ -n "$entries" ]; then echo "FAIL: $module has $entries"; failed=1; else echo "ok   $(basename "$module"): no start-up entries"; fi
exit $failed
