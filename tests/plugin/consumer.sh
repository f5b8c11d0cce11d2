#!/usr/bin/env bash
# Installs the built project into a new prefix and builds a small host
# against it as a host project would: with find_package
# (tests/plugin/consumer/CMakeLists.txt) and with pkg-config, the example host of
# examples/ against the installed host library, and once more with the
# source tree taken in by add_subdirectory, which must need neither
# GoogleTest nor Google Benchmark. Each host loads the module from the path
# its build system gave and runs the standard's example through it
# (tests/plugin/chost.c), whose values come in the environment as example_NAME.
# With --installed=PREFIX in place of the build folder it takes what is
# installed there (an unpacked release bundle) and skips add_subdirectory.
# Usage: consumer.sh CMAKE BUILD-DIR|--installed=PREFIX CC TESTS-DIR SOURCE-DIR
set -u
cmake=$1 build=$2 cc=$3 tests=$4 source=${5:-}
source "$tests/common/toolcommon.sh"
makework
failed=0
fail() { echo "FAIL: $*"; failed=1; }

prefix=$work/prefix
if [[ "$build" == --installed=* ]]; then
  prefix=$(cd "${build#--installed=}" && pwd)
else
  "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
fi
echo "installed:"
(cd "$prefix" && find . -type f | sort)
for f in lib/libkuznechik.so bin/kuznechikhost include/kuznechik/exports.h include/kuznechik/host.h lib/libkuznechikhost.a lib/cmake/kuznechik/kuznechikConfig.cmake \
  lib/pkgconfig/kuznechik.pc; do
  [ -f "$prefix/$f" ] || fail "cmake --install did not install $f"
done

# hostproject NAME EXPECTED-MODULE CMAKE-ARGS...: configures, builds and runs
# the host project; it must load EXPECTED-MODULE and run the example.
hostproject() {
  local name=$1 expected=$2
  shift 2
  echo "== $name"
  if "$cmake" -S "$tests/plugin/consumer" -B "$work/$name" -G Ninja -DCMAKE_C_COMPILER="$cc" \
    -DHOST_SOURCE="$tests/plugin/chost.c" "$@" >"$work/$name.log" 2>&1 &&
    "$cmake" --build "$work/$name" >>"$work/$name.log" 2>&1; then
    "$work/$name/consumer" "$example_key" "$example_plaintext" "$example_ciphertext" | tee "$work/$name.out"
    grep -qx "loading $expected" "$work/$name.out" || fail "$name: loaded another module than $expected"
    grep -qx 'example encrypted and decrypted' "$work/$name.out" || fail "$name: the example did not run"
  else
    tail -30 "$work/$name.log"
    fail "$name: the host project did not build"
  fi
}
hostproject find_package "$prefix/lib/libkuznechik.so" -DCMAKE_PREFIX_PATH="$prefix"
if [ -n "$source" ]; then
  # Without GoogleTest or Google Benchmark to be found.
  hostproject add_subdirectory "$work/add_subdirectory/kuznechik/lib/libkuznechik.so" -DKUZNECHIK_SOURCE="$source" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  # The host project gives no build type: every file of the module's own
  # targets is still compiled optimised, and the host's own file as its
  # project says (not at all).
  verdict=$(python3 - "$work/add_subdirectory/compile_commands.json" "$source" <<'PYTHON'
import json, os, sys
commands = json.load(open(sys.argv[1]))
def output(c):
    words = c["command"].split()
    return words[words.index("-o") + 1] if "-o" in words else ""
# The module's objects are built under its binary folder, kuznechik/.
ours = [c for c in commands if output(c).startswith("kuznechik/")]
slow = [os.path.basename(c["file"]) for c in ours if "-O3" not in c["command"].split()]
host = [c for c in commands if not output(c).startswith("kuznechik/")]
optimisedhost = [os.path.basename(c["file"]) for c in host if "-O3" in c["command"].split()]
if not ours:
    print("no file of the module was compiled")
elif slow:
    print("compiled without -O3: " + " ".join(sorted(slow)[:5]))
elif optimisedhost:
    print("the host's own files took the module's flags: " + " ".join(optimisedhost))
else:
    print("ok: %d files optimised" % len(ours))
PYTHON
)
  echo "add_subdirectory without a build type: $verdict"
  [[ "$verdict" == ok:* ]] || fail "add_subdirectory without a build type: $verdict"
fi

# The example host of examples/, as a host author copies it: built against
# the installed library (find_package(kuznechik COMPONENTS host)), it tries,
# loads and checks the installed module, then seals a file and opens it.
echo "== examples/sealfile"
examples=$(cd "$tests/../examples" && pwd)
if "$cmake" -S "$examples" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/example.log" 2>&1 &&
  "$cmake" --build "$work/example" >>"$work/example.log" 2>&1; then
  head -c 100000 /dev/urandom >"$work/plain"
  head -c 32 /dev/urandom >"$work/example.key"
  chmod 600 "$work/example.key"
  "$work/example/sealfile" "$prefix/lib/libkuznechik.so" "$work/example.key" "$work/plain" "$work/sealed" \
    "$work/opened" || fail "examples/sealfile failed"
  cmp -s "$work/plain" "$work/opened" || fail "examples/sealfile did not give back the file it sealed"
  [ "$(stat -c %s "$work/sealed")" = $((64 + 100000 + 2 * 16)) ] || fail "examples/sealfile: the sealed file's length"
  # examples/sealtokeys: sealed to two public keys, opened with the second's
  # identity.
  printf '# the team\nkzpub000ad8811b8280e56a2c9b37b7170a3de04039df9151482097e3cc0669ecb7a0623f29508cc68b124c3d15a4e2a26e3e71dc391fb2c62d558071878e6814f9a3\n' >"$work/team.txt"
  "$prefix/bin/kuznechikhost" keygen --identity -o "$work/me.id" 2>"$work/me.pub" || fail "keygen --identity failed"
  grep '^kzpub' "$work/me.pub" >>"$work/team.txt"
  rm -f "$work/sealed" "$work/opened"
  "$work/example/sealtokeys" "$prefix/lib/libkuznechik.so" "$work/team.txt" "$work/me.id" "$work/plain" \
    "$work/sealed" "$work/opened" || fail "examples/sealtokeys failed"
  cmp -s "$work/plain" "$work/opened" || fail "examples/sealtokeys did not give back the file it sealed"
  [ "$(stat -c %s "$work/sealed")" = $((80 + 2 * 128 + 100000 + 2 * 16)) ] || fail "examples/sealtokeys: the sealed file's length"
else
  tail -30 "$work/example.log"
  fail "examples/sealfile did not build against the installed library"
fi

echo "== pkg-config"
if ! command -v pkg-config >/dev/null 2>&1; then
  echo "SKIPPED: pkg-config is not installed (apt-get install pkg-config)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
version=$(pkg-config --modversion kuznechik) || fail "pkg-config does not find kuznechik"
echo "version: $version"
module=$(pkg-config --variable=module kuznechik)
cflags=$(pkg-config --cflags kuznechik)
echo "module: $module; cflags: $cflags"
[ "$(realpath "$module")" = "$(realpath "$prefix/lib/libkuznechik.so")" ] || fail "pkg-config names $module"
# shellcheck disable=SC2086
if "$cc" -std=c99 $cflags -DKUZNECHIK_MODULE="\"$module\"" "$tests/plugin/chost.c" -o "$work/pkgconfig" -ldl; then
  "$work/pkgconfig" "$example_key" "$example_plaintext" "$example_ciphertext" | tee "$work/pkgconfig.out"
  grep -q '^example encrypted and decrypted$' "$work/pkgconfig.out" || fail "pkg-config: the example did not run"
else
  fail "pkg-config: the host did not build"
fi

[ $failed -eq 0 ] && echo "consumer ok"
exit $failed
