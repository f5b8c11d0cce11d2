#!/usr/bin/env bash
# The host tool through the built module: its commands, and every kind of bad
# input, which must give one line on stderr, nothing on stdout and exit 2.
# Usage: hosttool.sh MODULE INCOMPLETEMODULE TOOL [RUNNER...]
# (RUNNER, e.g. the Wine wrapper, runs TOOL on another platform.)
set -u
module=$1 incomplete=$2
shift 2
tool=("$@")
# A runner that reports "skipped" (exit 77) skips the whole test.
"${tool[@]}" --help >/dev/null 2>&1
[ $? -eq 77 ] && { echo "SKIPPED: the tool cannot run here"; exit 77; }

key=8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef
plain=1122334455667700ffeeddccbbaa9988
cipher=7f679d90bebc24305a468d42b9d4edcd
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'not a module\n' > "$work/notamodule.so"

passed=0 failed=0
result() {
  if [ "$1" = ok ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $2"; fi
}
run() { "${tool[@]}" "$@" >"$work/out" 2>"$work/err"; echo $? >"$work/code"; tr -d '\r' <"$work/out" >"$work/out.txt"; tr -d '\r' <"$work/err" >"$work/err.txt"; }

# expect CODE PATTERN ARGS...: exit code and a line of stdout matching PATTERN.
expect() {
  local code=$1 pattern=$2
  shift 2
  run "$@"
  if [ "$(cat "$work/code")" = "$code" ] && grep -qE -- "$pattern" "$work/out.txt"; then
    result ok
  else
    result fail "'$*': exit $(cat "$work/code"), want $code with /$pattern/; stdout: $(head -c 300 "$work/out.txt"); stderr: $(head -c 300 "$work/err.txt")"
  fi
}

# bad ARGS...: exit 2, exactly one line on stderr naming the tool, no stdout.
bad() {
  run "$@"
  local lines
  lines=$(wc -l <"$work/err.txt")
  if [ "$(cat "$work/code")" = 2 ] && [ "$lines" -eq 1 ] && grep -q '^kuznechikhost: ' "$work/err.txt" && [ ! -s "$work/out.txt" ]; then
    result ok
  else
    result fail "'$*': exit $(cat "$work/code"), $lines stderr lines: $(head -c 300 "$work/err.txt")"
  fi
}

expect 0 '^selftest: [0-9]+ passed, 0 failed$' "$module" selftest
expect 0 '^name: Kuznechik$' "$module" info
expect 0 '^block size: 128 bits$' "$module" info
expect 0 "^$cipher\$" "$module" encrypt "$key" "$plain"
expect 0 "^$plain\$" "$module" decrypt "$key" "$cipher"
expect 0 "^$cipher\$" "$module" encrypt "${key^^}" "${plain^^}"
run "$module" encrypt "$key" "$plain" "$plain" 00000000000000000000000000000000
[ "$(sed -n 2p "$work/out.txt")" = "$cipher" ] && [ "$(wc -l <"$work/out.txt")" -eq 3 ] &&
  result ok || result fail "three blocks give three lines"
expect 0 '^crypt +2 threads' "$module" bench --threads 2 --seconds 0.01
expect 0 'usage: kuznechikhost MODULE COMMAND' --help

bad
bad "$module"
bad "$work/missing.so" info
bad "$work/notamodule.so" info
bad "$incomplete" selftest
bad "$module" frobnicate
bad "$module" info extra
bad "$module" selftest --verbose
bad "$module" encrypt
bad "$module" encrypt "$key"
bad "$module" encrypt "${key:0:62}" "$plain"
bad "$module" encrypt "${key}00" "$plain"
bad "$module" encrypt "${key:0:63}g" "$plain"
bad "$module" decrypt "$key" "${plain:0:31}"
bad "$module" decrypt "$key" "$plain" "${plain:0:30}zz"
bad "$module" decrypt "$key" "$plain " 
bad "$module" bench --threads
bad "$module" bench --threads 0
bad "$module" bench --threads many
bad "$module" bench --seconds -1
bad "$module" bench --fast

echo "hosttool: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
