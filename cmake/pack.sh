#!/usr/bin/env bash
# Packs the staged installs of the release build into one archive each,
# byte for byte the same from one build of a commit to the next: every file
# time is SOURCE_DATE_EPOCH, entries are sorted by name, owners are 0 and
# modes fixed (755 for folders and programs, 644 for the rest), and zip keeps
# no extra attributes. Then SHA256SUMS over the archives.
# Usage: pack.sh VERSION SOURCE-DIR STAGE-DIR DIST-DIR PLATFORM...
set -euo pipefail
version=$1 source=$2 stage=$3 dist=$4
shift 4
: "${SOURCE_DATE_EPOCH:?the time stamp for every file}"
export TZ=UTC LC_ALL=C
rm -rf "$dist"
mkdir -p "$dist/trees"
archives=()
for platform in "$@"; do
  name=kuznechik-$version-$platform
  tree=$dist/trees/$name
  mkdir -p "$tree"
  cp -R "$stage/$platform/." "$tree/"
  cp "$source/README.md" "$source/LICENSE" "$source/CHANGELOG.md" "$tree/"
  find "$tree" -type d -exec chmod 755 {} +
  find "$tree" -type f -exec chmod 644 {} +
  find "$tree" -type f \( -path '*/bin/*' -o -name '*.so' -o -name '*.dll' \) -exec chmod 755 {} +
  find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  case $platform in
    windows-*)
      (cd "$dist/trees" && find "$name" -type f | sort | zip -X -D -q -9 "$dist/$name.zip" -@)
      archives+=("$name.zip") ;;
    *)
      tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
        -C "$dist/trees" -cf - "$name" | gzip -9n >"$dist/$name.tar.gz"
      archives+=("$name.tar.gz") ;;
  esac
done
rm -rf "$dist/trees"
(cd "$dist" && sha256sum "${archives[@]}" >SHA256SUMS)
ls -l "$dist"
