# What the host tool's shell tests share, sourced once the array tool holds
# the tool and its runner: a runner that reports "skipped" (exit 77) skips
# the whole test; windows and emulated say how the tool runs; result counts
# checks; ivof gives the IV option of a mode in the standard's example.
"${tool[@]}" --help >/dev/null 2>&1
[ $? -eq 77 ] && { echo "SKIPPED: the tool cannot run here"; exit 77; }
windows=false
[[ "${tool[-1]}" == *.exe ]] && windows=true
emulated=false
[ ${#tool[@]} -gt 1 ] && ! $windows && emulated=true

passed=0 failed=0
result() {
  if [ "$1" = ok ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $2"; fi
}
ivof() {
  case $1 in
    ecb) ;;
    ctr) echo "--iv $example_ctriv" ;;
    *) echo "--iv $example_iv" ;;
  esac
}
