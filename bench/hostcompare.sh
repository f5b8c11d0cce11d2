#!/usr/bin/env bash
# Measures the host tool of an earlier commit beside this tree's, in one
# run, on the same files, taking turns, and prints the medians:
#   - ctr encryption of a 256 MiB file on 1, 8 and all threads, by the Linux
#     tools, and at 8 threads by the Windows tools (x86 and x64) under Wine;
#   - 1,000 files of 4 KiB, one process each (ctr, and seal by both tools
#     when the earlier one has it, output to a file), and this tree's seal
#     of all 1,000 in one command; cat of each into a file, one process
#     each, as the floor of a tool that never syncs;
#   - seal and open on 1, 8 and all threads, by both tools when the earlier
#     one has them (1.2.0 on), else by this tree's alone;
#   - ctr at all threads to a file on disk and to one in memory (tmpfs);
#   - ctr, seal and open of a 1 GiB file at all threads, by this tree, to
#     disk and to tmpfs in turn, and each one's ratio of the two;
#   - 1,000 runs of info, which tries the module in a child process first;
#   - crypt's calls per second on 1 and all threads, by each tool's bench;
# and once, the peak memory (maximum resident set) of ctr, seal and open
# of a 1 GiB file on 1 and all threads.
# The files lie on disk, in a folder under HOSTCOMPARE_DISK (default
# /var/tmp), whose filesystem is printed; the tmpfs runs use /dev/shm.
# HOSTCOMPARE_WINDOWS=0 leaves the Windows tools out; HOSTCOMPARE_ONLY=small
# runs only the 1,000 small files (one process each, in one command, and
# cat) and info. The older tool is
# called in its own form, MODULE COMMAND ..., which this tree's tool still
# takes. Builds go to build/hostcompare/.
# Usage: bench/hostcompare.sh [REV [ROUNDS]]   (REV: default the 1.1.0 commit;
# 96950ab is 1.2.0)
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-fb70495}
rounds=${2:-3}
out=$PWD/build/hostcompare
work=$(mktemp -d "${HOSTCOMPARE_DISK:-/var/tmp}/hostcompare.XXXXXX")
memory=$(mktemp -d /dev/shm/hostcompare.XXXXXX)
trap 'rm -rf "$work" "$memory"' EXIT
echo "on disk: $(df -T "$work" | awk 'NR == 2 { print $2 " " $7 }'); in memory: $(df -T "$memory" | awk 'NR == 2 { print $2 }')"
rm -rf "$out/source"
mkdir -p "$out/source"
git archive "$rev" | tar -x -C "$out/source"

build() {  # build NAME SOURCE ARGS...: the tool and the module of SOURCE
  local name=$1 source=$2
  shift 2
  cmake -S "$source" -B "$out/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKUZNECHIK_TESTS=OFF \
    -DKUZNECHIK_BENCHMARKS=OFF "$@" >/dev/null
  cmake --build "$out/$name" >/dev/null
}
# The tool and the module of each build, found once: where they lie moved
# between the two versions.
declare -A tools modules
locate() {
  tools[$1]=$(find "$out/$1" \( -name 'kuznechikhost' -o -name 'kuznechikhost.exe' \) -type f | grep -v CMakeFiles | head -1)
  modules[$1]=$(find "$out/$1" \( -name 'libkuznechik.so' -o -name 'kuznechik.dll' \) -type f | grep -v CMakeFiles | head -1)
}

gcc=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)
build previous "$out/source" "${gcc[@]}"
build current . "${gcc[@]}"
locate previous
locate current
windows=()
if [ "${HOSTCOMPARE_WINDOWS:-1}" != 0 ] && command -v wine >/dev/null && command -v x86_64-w64-mingw32-g++ >/dev/null; then
  for arch in x86:i686 x64:x86_64; do
    build "previous-windows-${arch%%:*}" "$out/source" -DCMAKE_TOOLCHAIN_FILE="$out/source/cmake/${arch#*:}-w64-mingw32.cmake"
    build "current-windows-${arch%%:*}" . -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/${arch#*:}-w64-mingw32.cmake"
    windows+=("windows-${arch%%:*}")
    locate "previous-windows-${arch%%:*}"
    locate "current-windows-${arch%%:*}"
  done
  export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all
  wineboot -i >/dev/null 2>&1 || true
  # One server for the whole run, as a Windows machine has its system up:
  # a server started afresh for every program would be timed too.
  wineserver -p || true
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$work" "$memory"' EXIT
fi

head -c 32 /dev/urandom >"$work/key"
chmod 600 "$work/key"
[ "${HOSTCOMPARE_ONLY:-}" = small ] || head -c $((256 << 20)) /dev/urandom >"$work/big"
mkdir -p "$work/small"
for i in $(seq 1000); do head -c 4096 /dev/urandom >"$work/small/$i"; done
all=$(nproc)
smallnames=()
for i in $(seq 1000); do smallnames+=("$work/small/$i"); done

# seconds COMMAND...: the wall time of one run, in seconds.
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || echo "FAILED: $*" >&2
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
# run NAME ARGS...: NAME's tool with its module, in the 1.1.0 form.
run() {
  local name=$1
  shift
  case $name in
    *windows-x64) /usr/lib/wine/wine64 "${tools[$name]}" "${modules[$name]}" "$@" ;;
    *windows-x86) wine "${tools[$name]}" "${modules[$name]}" "$@" ;;
    *) "${tools[$name]}" "${modules[$name]}" "$@" ;;
  esac
}
ctr() { run "$1" encrypt --mode ctr --iv 0011223344556677 --key-file "$work/key" --in "$2" --out "$3" --threads "$4" --quiet; }
smallctr() { ctr "$1" "$work/small/$2" "$work/small/$2.out" 1; }
smallseal() { run "$1" seal --key-file "$work/key" --in "$work/small/$2" --out "$work/small/$2.kz" --quiet; }
smallinfo() { run "$1" info; }
# paired NAME KIND [TOOL...]: KIND's 1,000 runs by each tool (default both),
# one file at a time by each in turn (the first taking turns), each tool's
# times summed: a change in the machine's load, which over the seconds of
# 1,000 runs in a row moved one tool's figure by up to 30 %, falls on both
# alike.
paired() {
  local name=$1 kind=$2 i t0 t1 which order
  shift 2
  local -a names=("$@")
  ((${#names[@]})) || names=(previous current)
  local -A spent=()
  for which in "${names[@]}"; do spent[$which]=0; done
  for i in $(seq 1000); do
    order=("${names[@]}")
    ((i % 2 && ${#names[@]} == 2)) && order=("${names[1]}" "${names[0]}")
    for which in "${order[@]}"; do
      t0=$EPOCHREALTIME
      "$kind" "$which" "$i" >/dev/null 2>&1 || echo "FAILED: $kind $which $i" >&2
      t1=$EPOCHREALTIME
      spent[$which]=$((spent[$which] + ${t1/./} - ${t0/./}))
    done
  done
  for which in "${names[@]}"; do
    echo "$name $which $(awk -v us="${spent[$which]}" 'BEGIN { print us / 1e6 }')"
  done
}
# This tree's seal of the 1,000 in one command, each to N.kz beside it.
onecommand() {
  rm -f "$work"/small/*.kz
  run current seal --key-file "$work/key" --quiet "${smallnames[@]}"
}
floor() { for i in $(seq 1000); do cat "$work/small/$i" >"$work/small/$i.cat"; done; }
inmemory() { ctr current "$work/big" "$memory/big.out" "$all"; }
# The raw exports, as each tool's bench measures them (this tree's inside
# the module's process): crypt's blocks per second on 1 and on all threads.
exports() { run "$1" bench --seconds 1 --size 1 | awk '/^crypt / { print $2, $4 }'; }
sealing() { run "$1" seal --key-file "$work/key" --in "$work/big" --out "$work/sealed.$1" --threads "$2" --quiet; }
opening() { run "$1" open --key-file "$work/key" --in "$work/sealed.$1" --out "$work/opened" --threads "$2" --quiet; }
sealers=(current)
"${tools[previous]}" --help 2>&1 | grep -qw seal && sealers=(previous current)

small=false
[ "${HOSTCOMPARE_ONLY:-}" = small ] && small=true
results=$work/results
for ((r = 0; r < rounds; ++r)); do
  if $small; then
    paired 1000-files-of-4KiB smallctr
    paired 1000-files-of-4KiB-seal smallseal "${sealers[@]}"
    paired 1000-runs-of-info smallinfo
    echo "1000-files-of-4KiB-seal-one-command current $(seconds onecommand)"
    echo "1000-files-of-4KiB-cat floor $(seconds floor)"
    continue
  fi
  for which in previous current; do
    for threads in 1 8 "$all"; do
      echo "ctr-256MiB-threads-$threads $which $(seconds ctr $which "$work/big" "$work/big.out" "$threads")"
    done
    for w in "${windows[@]}"; do
      echo "ctr-256MiB-threads-8-$w $which $(seconds ctr "$which-$w" "$work/big" "$work/big.out" 8)"
    done
    exports $which | while read -r threads rate; do echo "exports-crypt-threads-$threads $which $rate"; done
  done
  paired 1000-files-of-4KiB smallctr
  paired 1000-files-of-4KiB-seal smallseal "${sealers[@]}"
  paired 1000-runs-of-info smallinfo
  echo "1000-files-of-4KiB-seal-one-command current $(seconds onecommand)"
  echo "1000-files-of-4KiB-cat floor $(seconds floor)"
  echo "ctr-256MiB-threads-$all-tmpfs current $(seconds inmemory)"
  for which in "${sealers[@]}"; do
    for threads in 1 8 "$all"; do
      echo "seal-256MiB-threads-$threads $which $(seconds sealing "$which" "$threads")"
      echo "open-256MiB-threads-$threads $which $(seconds opening "$which" "$threads")"
    done
  done
done >"$results"

# peak NAME COMMAND ARGS...: the maximum resident set of one run, in MB.
peak() {
  local name=$1
  shift
  /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>&1 || echo "FAILED: $*" >&2
  awk -v n="$name" '/Maximum resident set size/ { printf "  %-34s %8.1f MB\n", n, $NF * 1024 / 1e6 }' "$work/time"
}
peaks=$work/peaks
$small || head -c $((1 << 30)) /dev/zero >"$work/gib"
$small && : >"$peaks"
$small || for threads in 1 "$all"; do
  key=(--key-file "$work/key" --threads "$threads" --quiet)
  m=${modules[current]} t=${tools[current]}
  peak "ctr-1GiB-threads-$threads" "$t" "$m" encrypt --mode ctr --iv 0011223344556677 "${key[@]}" --in "$work/gib" --out "$work/gib.out"
  peak "seal-1GiB-threads-$threads" "$t" "$m" seal "${key[@]}" --in "$work/gib" --out "$work/gib.kz"
  peak "open-1GiB-threads-$threads" "$t" "$m" open "${key[@]}" --in "$work/gib.kz" --out "$work/gib.out"
done >"$peaks"
# The same 1 GiB file at all threads, by this tree's tool, written to disk
# and to tmpfs in turn, rounds times: the syncs of the output are what
# separates the two.
onegib() {  # onegib COMMAND FOLDER: one run's seconds, its output in FOLDER
  local key=(--key-file "$work/key" --threads "$all" --quiet) m=${modules[current]} t=${tools[current]}
  case $1 in
    ctr) seconds "$t" "$m" encrypt --mode ctr --iv 0011223344556677 "${key[@]}" --in "$work/gib" --out "$2/gib.out" ;;
    seal) seconds "$t" "$m" seal "${key[@]}" --in "$work/gib" --out "$2/gib.sealed" ;;
    open) seconds "$t" "$m" open "${key[@]}" --in "$work/gib.kz" --out "$2/gib.out" ;;
  esac
  rm -f "$2/gib.out" "$2/gib.sealed"
}
$small || for ((r = 0; r < rounds; ++r)); do
  order=(disk tmpfs)
  ((r % 2)) && order=(tmpfs disk)
  for kind in ctr seal open; do
    for where in "${order[@]}"; do
      folder=$work
      [ "$where" = tmpfs ] && folder=$memory
      echo "$kind-1GiB-threads-$all-$where current $(onegib "$kind" "$folder")"
    done
  done
done >>"$results"
rm -f "$work/gib" "$work/gib.out" "$work/gib.kz"

echo "previous = $rev, current = this tree; medians of $rounds; MB/s for 256 MiB, seconds for the rest"
sort -k1,1 -k2,2 -k3n "$results" | awk '
  { key = $1 " " $2; v[key, ++n[key]] = $3 }
  END {
    for (k in n) {
      m = v[k, int((n[k] + 1) / 2)]
      split(k, part, " ")
      if (part[1] ~ /256MiB/) printf "  %-34s %-9s %8.1f MB/s\n", part[1], part[2], 268.435456 / m
      else if (part[1] ~ /1GiB/) printf "  %-34s %-9s %8.1f MB/s\n", part[1], part[2], 1073.741824 / m
      else if (part[1] ~ /^exports/) printf "  %-34s %-9s %8.3f M blocks/s\n", part[1], part[2], m / 1e6
      else printf "  %-34s %-9s %8.2f s\n", part[1], part[2], m
    }
  }' | sort
awk '$1 ~ /1GiB/ { split($1, p, "-"); t[p[1] "-" p[5], ++n[p[1] "-" p[5]]] = $3 }
  END {
    split("ctr seal open", kinds, " ")
    for (i = 1; i <= 3; ++i) {
      k = kinds[i]
      if (!n[k "-disk"]) continue
      for (w = 0; w < 2; ++w) {
        place = w ? "tmpfs" : "disk"
        c = n[k "-" place]
        for (a = 1; a <= c; ++a) s[a] = t[k "-" place, a]
        for (a = 1; a <= c; ++a) for (b = a + 1; b <= c; ++b) if (s[b] < s[a]) { x = s[a]; s[a] = s[b]; s[b] = x }
        med[place] = s[int((c + 1) / 2)]
      }
      printf "  %-34s %8.2f (disk / tmpfs speed, medians)\n", k "-1GiB-disk-against-tmpfs", med["tmpfs"] / med["disk"]
    }
  }' "$results"
echo "peak memory of this tree's tool (maximum resident set, MB = 10^6 bytes)"
cat "$peaks"
