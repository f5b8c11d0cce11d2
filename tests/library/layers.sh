#!/usr/bin/env bash
# The host library's folders are its layers: a file may include its own
# folder's headers and those of the layers below it, never one above, so the
# include graph has no cycle between folders. The public headers follow the
# same order. Usage: layers.sh SOURCE-DIR
set -u
cd "$1/hostlib" || exit 2
# Lowest first; a layer may include any layer before it, but those that
# link fewer layers than all below them (hash and curve know no file, no
# module and no mode) only the ones they link, as hostlib/CMakeLists.txt
# builds them.
order=(system files module modes hash curve sealed)
declare -A allowed=([hash]="system hash" [curve]="system hash curve")
rank() {
  local i
  for i in "${!order[@]}"; do [ "${order[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}
failed=0 checked=0
check() {  # FILE LAYER: every include of FILE that names a layer is at or below LAYER
  local file=$1 mine=$2 line target
  while IFS= read -r line; do
    target=$(sed -E 's@.*(hostlib/|kuznechik/host/)([a-z]+)[/.].*@\2@' <<<"$line")
    [ "$(rank "$target")" -ge 0 ] || continue
    checked=$((checked + 1))
    if [ "$(rank "$target")" -gt "$(rank "$mine")" ]; then
      echo "FAIL: $file (layer $mine) includes $target: $line"
      failed=1
    elif [ -n "${allowed[$mine]:-}" ] && [[ " ${allowed[$mine]} " != *" $target "* ]]; then
      echo "FAIL: $file (layer $mine) includes $target, which it does not link: $line"
      failed=1
    fi
  done < <(grep -E '^#include ["<](hostlib/[a-z]+/|kuznechik/host/)' "$file")
  grep -qE "^#include <kuznechik/host\.h>" "$file" && { echo "FAIL: $file includes the umbrella header"; failed=1; }
}
for layer in "${order[@]}"; do
  [ -d "$layer" ] || continue
  # A layer's sub-folders (module/process/) belong to it.
  while IFS= read -r file; do check "$file" "$layer"; done < <(find "$layer" -name '*.cpp' -o -name '*.h' | sort)
  [ -f "include/kuznechik/host/$layer.h" ] && check "include/kuznechik/host/$layer.h" "$layer"
done
# The sealed files' public header belongs to the top layer.
check include/kuznechik/sealed.h sealed
# The module's process is the module layer's own: the layers above see the
# module only through its public header and the portable job
# (module/portablejob.h), never the protocol or the system parts in
# module/process/ nor the loader and the trial.
for layer in modes hash curve sealed; do
  while IFS= read -r line; do
    checked=$((checked + 1))
    case $line in
      *'"hostlib/module/portablejob.h"'*) ;;
      *) echo "FAIL: $line: a layer above the module's includes more of it than the portable job"; failed=1 ;;
    esac
  done < <(grep -rHE '^#include "hostlib/module/' "$layer")
done
[ $checked -gt 0 ] || { echo "FAIL: no include checked"; exit 1; }
[ $failed = 0 ] && echo "ok   $checked includes, each at or below its own layer"
exit $failed
