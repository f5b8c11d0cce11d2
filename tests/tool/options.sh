#!/usr/bin/env bash
# The host tool's numbers and hex values at their limits, through the real
# command line: each case is taken (exit 0) or refused as bad usage (exit 2,
# one line), and an empty value is refused, never taken as the default.
# Usage: options.sh MODULE -- TOOL [RUNNER...]
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"
makework
umask 077
head -c 32 /dev/urandom >k
head -c 100 /dev/urandom >in
ctriv=0011223344556677 iv=00112233445566778899aabbccddeeff
ctr=(encrypt --mode ctr --key-file k --in in --out out --iv $ctriv)
bench=(bench --seconds 0.001 --size 1)
mac=(mac --key-file k --in in)

# case EXPECTED ARGS...: EXPECTED is take or refuse.
case1() {
  local expected=$1
  shift
  run "$module" "$@"
  local lines
  lines=$(wc -l <err.txt)
  if [ "$expected" = take ]; then
    [ $code = 0 ] && result ok || result fail "$* exited $code: $(head -c 300 err.txt)"
  else
    [ $code = 2 ] && [ "$lines" = 1 ] && result ok || result fail "$* exited $code with $lines lines, not refused"
  fi
}

case1 refuse "${ctr[@]}" --threads 0
case1 take "${ctr[@]}" --threads 1
case1 take "${ctr[@]}" --threads 1024
case1 refuse "${ctr[@]}" --threads 1025
case1 refuse "${ctr[@]}" --threads ""
case1 refuse "${bench[@]}" --threads 0
case1 take "${bench[@]}" --threads 1
case1 refuse "${bench[@]}" --threads 1025
case1 refuse "${bench[@]}" --threads 0x10
case1 refuse "${bench[@]}" --threads -1
case1 refuse "${bench[@]}" --threads 99999999999999999999
case1 refuse "${bench[@]}" --threads ""
case1 refuse bench --size 1 --seconds 0.0009
case1 take bench --size 1 --seconds 0.001
case1 refuse bench --size 1 --seconds 3600.001
case1 refuse bench --size 1 --seconds 1e3
case1 refuse bench --size 1 --seconds ""
case1 refuse bench --seconds 0.001 --size 0
case1 refuse bench --seconds 0.001 --size 1025
case1 refuse bench --seconds 0.001 --size ""
for bits in 0 7 9 136 ""; do case1 refuse "${mac[@]}" --bits "$bits"; done
for bits in 8 64 128; do case1 take "${mac[@]}" --bits $bits; done
case1 refuse encrypt --mode ctr --key-file k --in in --out out --iv ${ctriv:0:14}
case1 refuse encrypt --mode ctr --key-file k --in in --out out --iv ${ctriv}00
case1 refuse encrypt --mode cbc --key-file k --in in --out out --iv ${iv:0:30}
case1 take encrypt --mode cbc --key-file k --in in --out out --iv $iv
case1 refuse encrypt --mode cbc --key-file k --in in --out out --iv ${iv}00
case1 take encrypt --mode ofb --key-file k --in in --out out --iv $iv${iv}
case1 refuse encrypt --mode cfb --key-file k --in in --out out --iv ""
case1 take encrypt --mode ecb --key-file k --in in --out out
case1 refuse encrypt --mode ecb --key-file k --in in --out out --iv $iv

finish options
