#!/usr/bin/env bash
# Checks the release bundles as a user who downloads them would: SHA256SUMS
# verifies them, each holds what it must, each host tool runs its selftest on
# its own module (Windows ones under Wine, 32- and 64-bit), the DLLs import
# nothing and export the six functions, the Linux module needs no library,
# and a host project finds the unpacked Linux bundle with find_package and
# with pkg-config.
# Usage: bundles.sh VERSION DIST-DIR TESTS-DIR CMAKE CC
set -u
version=$1 dist=$2 tests=$3 cmake=$4 cc=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
result() {
  if [ "$1" = ok ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $2"; fi
}
check() { local what=$1; shift; if "$@" >"$work/log" 2>&1; then result ok; else cat "$work/log"; result fail "$what"; fi; }

(cd "$dist" && sha256sum -c SHA256SUMS) && result ok || result fail "sha256sum -c SHA256SUMS"
ls "$dist"

for platform in linux-x86_64 windows-x86 windows-x64; do
  name=kuznechik-$version-$platform
  echo "== $name"
  case $platform in
    windows-*) archive=$dist/$name.zip; unzip -q "$archive" -d "$work" || result fail "unzip $archive";
      listing=$(unzip -Z1 "$archive" | sort) ;;
    *) archive=$dist/$name.tar.gz; tar -xzf "$archive" -C "$work" || result fail "tar $archive";
      listing=$(tar -tzf "$archive" | grep -v '/$' | sort) ;;
  esac
  echo "$listing"
  case $platform in
    windows-*) want="bin/kuznechik.dll bin/kuznechikhost.exe" ;;
    *) want="lib/libkuznechik.so bin/kuznechikhost lib/cmake/kuznechik/kuznechikConfig.cmake lib/pkgconfig/kuznechik.pc" ;;
  esac
  for file in $want include/kuznechik/exports.h README.md LICENSE CHANGELOG.md; do
    grep -qx "$name/$file" <<<"$listing" && result ok || result fail "$name lacks $file"
  done
  tree=$work/$name
  case $platform in
    windows-x86)
      check "$name: selftest under Wine" "$tests/wine.sh" "$tree/bin/kuznechikhost.exe" "$tree/bin/kuznechik.dll" selftest
      check "$name: the DLL's export table" "$tests/exporttable.sh" i686-w64-mingw32-objdump "$tree/bin/kuznechik.dll" ;;
    windows-x64)
      check "$name: selftest under Wine's 64-bit loader" "$tests/wine.sh" --win64 "$tree/bin/kuznechikhost.exe" \
        "$tree/bin/kuznechik.dll" selftest
      check "$name: the DLL's export table" "$tests/exporttable.sh" x86_64-w64-mingw32-objdump "$tree/bin/kuznechik.dll" ;;
    *)
      check "$name: selftest" "$tree/bin/kuznechikhost" "$tree/lib/libkuznechik.so" selftest
      check "$name: --version" sh -c "'$tree/bin/kuznechikhost' --version | grep -qx 'kuznechikhost $version'"
      check "$name: the module's surface" "$tests/surface.sh" nm readelf "$tree/lib/libkuznechik.so"
      check "$name: a host project finds it" "$tests/consumer.sh" "$cmake" --installed="$tree" "$cc" "$tests" ;;
  esac
done

echo "bundles: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
