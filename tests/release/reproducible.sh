#!/usr/bin/env bash
# Builds the release bundles of the same commit a second time, from nothing,
# in another folder, and compares them with the first build's byte for byte.
# Usage: reproducible.sh CMAKE SOURCE-DIR DIST-DIR OTHER-BUILD-DIR
set -u
cmake=$1 source=$2 dist=$3 other=$4
rm -rf "$other"
"$cmake" -S "$source" -B "$other" -G Ninja -DKUZNECHIK_RELEASE=ON >"$other.log" 2>&1 &&
  "$cmake" --build "$other" >>"$other.log" 2>&1 || { tail -40 "$other.log"; echo "FAIL: the second build"; exit 1; }
failed=0
for file in "$dist"/*; do
  name=$(basename "$file")
  if cmp "$file" "$other/dist/$name"; then
    echo "same bytes: $name ($(wc -c <"$file") bytes)"
  else
    echo "FAIL: $name differs between two builds of one commit"
    failed=1
  fi
done
[ "$(ls "$dist" | wc -l)" = "$(ls "$other/dist" | wc -l)" ] || { echo "FAIL: not the same files"; failed=1; }
[ $failed -eq 0 ] && rm -rf "$other" "$other.log"
exit $failed
