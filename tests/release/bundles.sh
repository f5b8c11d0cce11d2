#!/usr/bin/env bash
# Checks the release bundles as a user who downloads them would: SHA256SUMS
# verifies them, each holds what it must, each host tool runs its selftest on
# its own module (Windows ones under Wine, 32- and 64-bit), found where the
# bundle installed it, the DLLs import nothing and export the six functions,
# the Linux module needs no library, a host project finds the unpacked Linux
# bundle with find_package and with pkg-config, and a file sealed by any of
# the three tools opens with each of the others.
# Usage: bundles.sh VERSION DIST-DIR TESTS-DIR CMAKE CC
set -u
version=$1 dist=$2 tests=$3 cmake=$4 cc=$5
source "$tests/common/toolcommon.sh"
makework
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
  for file in $want include/kuznechik/exports.h include/kuznechik/host.h include/kuznechik/host/modes.h include/kuznechik/sealed.h \
    lib/libkuznechikhost.a share/man/man1/kuznechikhost.1 share/bash-completion/completions/kuznechikhost \
    README.md LICENSE CHANGELOG.md; do
    grep -qx "$name/$file" <<<"$listing" && result ok || result fail "$name lacks $file"
  done
  tree=$work/$name
  case $platform in
    windows-x86)
      check "$name: selftest under Wine" "$tests/common/wine.sh" "$tree/bin/kuznechikhost.exe" selftest
      check "$name: the DLL's export table" "$tests/platform/exporttable.sh" i686-w64-mingw32-objdump "$tree/bin/kuznechik.dll" ;;
    windows-x64)
      check "$name: selftest under Wine's 64-bit loader" "$tests/common/wine.sh" --win64 "$tree/bin/kuznechikhost.exe" \
        selftest
      check "$name: the DLL's export table" "$tests/platform/exporttable.sh" x86_64-w64-mingw32-objdump "$tree/bin/kuznechik.dll" ;;
    *)
      check "$name: selftest" "$tree/bin/kuznechikhost" selftest
      check "$name: selftest, the module named as in 1.1.0" "$tree/bin/kuznechikhost" "$tree/lib/libkuznechik.so" selftest
      check "$name: --version" sh -c "'$tree/bin/kuznechikhost' --version | grep -qx 'kuznechikhost $version'"
      check "$name: the module's surface" "$tests/plugin/surface.sh" nm readelf "$tree/lib/libkuznechik.so"
      check "$name: a host project finds it" "$tests/plugin/consumer.sh" "$cmake" --installed="$tree" "$cc" "$tests"
      # The README says the Linux bundle needs glibc 2.36: no binary of it asks for more.
      newest=$(for f in "$tree/bin/kuznechikhost" "$tree/lib/libkuznechik.so"; do objdump -T "$f"; done |
        grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -n 1)
      [ "$newest" = GLIBC_2.36 ] || [ "$(printf '%s\n' "$newest" GLIBC_2.36 | sort -V | tail -n 1)" = GLIBC_2.36 ] &&
        result ok || result fail "$name: the bundle asks for $newest, above the glibc 2.36 the README gives" ;;
  esac
done

# Sealed files between the systems: each tool seals, every tool opens.
linux=$work/kuznechik-$version-linux-x86_64/bin/kuznechikhost
tool() {
  case $1 in
    linux) "$linux" "${@:2}" ;;
    windows-x86) "$tests/common/wine.sh" "$work/kuznechik-$version-windows-x86/bin/kuznechikhost.exe" "${@:2}" ;;
    windows-x64) "$tests/common/wine.sh" --win64 "$work/kuznechik-$version-windows-x64/bin/kuznechikhost.exe" "${@:2}" ;;
  esac
}
echo "== sealed files between the systems"
cd "$work" || exit 1
"$linux" keygen --out shared.key >/dev/null && result ok || result fail "keygen"
"$linux" keygen --out second.key >/dev/null && result ok || result fail "keygen"
printf 'a passphrase shared by the systems\n' >phrase
head -c 200000 /dev/urandom >plain
# Version 1 under one key; version 2 under two key files (opened with the
# second) and under a passphrase.
for sealer in linux windows-x86 windows-x64; do
  check "$sealer seals" tool "$sealer" seal -k shared.key -i plain -o "sealed-$sealer"
  check "$sealer seals for two keys" tool "$sealer" seal -k shared.key -k second.key -i plain -o "keys-$sealer"
  check "$sealer seals with a passphrase" tool "$sealer" seal --passphrase-file phrase --iterations 1000 -i plain \
    -o "phrase-$sealer"
  for opener in linux windows-x86 windows-x64; do
    for form in "sealed|-k shared.key" "keys|-k second.key" "phrase|--passphrase-file phrase"; do
      IFS='|' read -r name ways <<<"$form"
      rm -f opened
      # shellcheck disable=SC2086
      check "$opener opens what $sealer sealed ($name)" tool "$opener" open $ways -i "$name-$sealer" -o opened
      cmp -s plain opened && result ok || result fail "$opener did not give back what $sealer sealed ($name)"
    done
  done
done

finish bundles
