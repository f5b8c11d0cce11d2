#!/usr/bin/env bash
# The host tool's output files where only the whole tool shows it: the
# output is synced before it gets its name, a job past the file size limit
# or with a read error in mid-stream ends with exit 3, one line and no
# output, and a job killed outright leaves nothing in the folder.
# Usage: files.sh MODULE -- TOOL [RUNNER...]
# (the standard's values come in the environment as example_NAME.)
set -u
module=$1
shift 2
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"

writer=""
makework '[ -n "$writer" ] && kill "$writer" 2>/dev/null'
printf '%s\n' "$example_key" >key.hex
chmod 600 key.hex
head -c $((6 << 20)) /dev/zero >big.bin
run=("${tool[@]}" "$module" encrypt --mode ctr --iv "$example_ctriv" --key-file key.hex)

# failed WHAT PATTERN CODE: exit 3 and one line on stderr matching PATTERN.
failed() {
  own err >err.own && mv err.own err
  if [ "$3" = 3 ] && [ "$(wc -l <err)" -eq 1 ] && grep -qE -- "$2" err; then result ok; else
    result fail "$1: want exit 3 and one line /$2/; exit $3, stderr: $(head -c 300 err)"; fi
}
# only FOLDER NAMES...: the folder holds exactly these names.
only() {
  local folder=$1
  shift
  holds "$folder" "$@" && result ok || result fail "$folder holds '$(ls -A "$folder" | tr '\n' ' ')', want '$*'"
}

echo "== the output is synced before it gets its name"
if command -v strace >/dev/null 2>&1 && strace -o /dev/null true 2>/dev/null; then
  mkdir synced
  for target in new replaced; do
    [ $target = replaced ] && printf 'old' >synced/out.bin
    # LeakSanitizer cannot run under ptrace: leaks are looked for elsewhere.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
      strace -f -o trace.txt -e trace=openat,fsync,fdatasync,rename,renameat,renameat2,linkat \
      "${run[@]}" --in big.bin --out synced/out.bin 2>err
    code=$?
    jointrace trace.txt
    # The first call that gives a file a name must come after a sync of
    # that file (by descriptor, where the name comes from /proc/self/fd).
    verdict=$(awk '
      /(fsync|fdatasync)\([0-9]+/ { match($0, /(fsync|fdatasync)\([0-9]+/); s = substr($0, RSTART, RLENGTH);
        sub(/.*\(/, "", s); synced[s] = 1; any = 1 }
      /(linkat|rename|renameat|renameat2)\(/ {
        if (match($0, /\/proc\/self\/fd\/[0-9]+/)) { fd = substr($0, RSTART + 14, RLENGTH - 14); print (fd in synced) ? "ok" : "unsynced"; exit }
        print any ? "ok" : "unsynced"; exit }
      END { if (NR == 0) print "no trace" }' trace.txt)
    # And once the file has its name, its folder is synced, so that the
    # name lasts through a crash: a sync of a descriptor opened as a folder
    # after the last call that names the file.
    [ "$verdict" = ok ] && verdict=$(awk '
      /openat\(.*O_DIRECTORY.*= [0-9]+$/ { n = $NF; folders[n] = 1 }
      /(linkat|rename|renameat|renameat2)\(.*= 0$/ { named = NR; foldersync = 0 }
      named && /fsync\([0-9]+/ { match($0, /fsync\([0-9]+/); s = substr($0, RSTART + 6, RLENGTH - 6); if (s in folders) foldersync = 1 }
      END { print foldersync ? "ok" : "folder not synced" }' trace.txt)
    [ "$code" = 0 ] && [ "$verdict" = ok ] && [ "$(wc -c <synced/out.bin)" = $((6 << 20)) ] && result ok ||
      result fail "$target output: exit $code, $verdict: $(grep -E 'sync|link|rename' trace.txt | head -5)"
  done
  only synced out.bin
  # keygen: the new key file synced before it is closed, then its folder.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
    strace -f -o trace.txt -e trace=open,openat,fsync,fdatasync,close "${tool[@]}" keygen --out synced/new.key 2>err
  code=$?
  verdict=$(awk '
    /open(at)?\(.*"synced\/new\.key".*O_CREAT.* = [0-9]+$/ { key = $NF }
    key != "" && /(fsync|fdatasync)\([0-9]+\)/ { match($0, /\([0-9]+/); if (substr($0, RSTART + 1, RLENGTH - 1) == key) keysynced = 1 }
    key != "" && /close\([0-9]+\)/ { match($0, /\([0-9]+/); if (substr($0, RSTART + 1, RLENGTH - 1) == key) { closed = keysynced ? "synced" : "unsynced"; key = "" } }
    /open(at)?\(.*"synced".*O_DIRECTORY.* = [0-9]+$/ { folder = $NF }
    folder != "" && /(fsync|fdatasync)\([0-9]+\)/ { match($0, /\([0-9]+/); if (substr($0, RSTART + 1, RLENGTH - 1) == folder) foldersynced = 1 }
    END { print (closed == "synced" ? "key synced" : "key " closed) ", " (foldersynced ? "folder synced" : "folder unsynced") }' trace.txt)
  [ "$code" = 0 ] && [ "$verdict" = "key synced, folder synced" ] && [ "$(wc -c <synced/new.key)" = 32 ] && result ok ||
    result fail "keygen: exit $code, $verdict: $(grep -E 'new.key|sync|"synced"' trace.txt | head -6)"
  rm -f synced/new.key
elif [ "${CI:-}" = true ]; then
  result fail "strace cannot run here (apt-get install strace; ptrace must be allowed)"
else
  echo "SKIPPED: strace cannot run here"
fi

echo "== past the file size limit"
mkdir limited
printf 'keep me' >limited/old.bin
for target in old.bin new.bin; do
  (ulimit -f 1024; exec "${run[@]}" --in big.bin --out limited/$target) >/dev/null 2>err
  failed "ulimit -f, $target" 'cannot write limited/'$target': File too large' $?
done
only limited old.bin
[ "$(cat limited/old.bin)" = "keep me" ] && result ok || result fail "the file past the limit replaced the old one"

echo "== a read error after the first chunk"
# The tool reads the master side of a pseudo-terminal; once the other side
# has written 6 MiB and closed, the next read fails with EIO.
mkdir torn
python3 - "${run[@]}" --in - --out torn/out.bin <<'EOF'
import os, pty, subprocess, sys, tty
master, slave = pty.openpty()
tty.setraw(slave)
with open("err", "wb") as err:
    job = subprocess.Popen(sys.argv[1:], stdin=master, stdout=subprocess.DEVNULL, stderr=err)
os.close(master)
view = memoryview(bytes(6 << 20))
try:
    while view:
        view = view[os.write(slave, view[:65536]):]
except OSError:
    pass
os.close(slave)
sys.exit(job.wait())
EOF
failed "a pseudo-terminal that hangs up" 'cannot read standard input: Input/output error' $?
only torn

echo "== killed outright"
mkdir killed
printf 'keep me' >killed/out.bin
mkfifo slow
(printf 'abc'; exec sleep 60) >slow 2>/dev/null &
writer=$!
"${run[@]}" --in slow --out killed/out.bin 2>/dev/null &
job=$!
# Wait until the job holds its output open (it then waits for more input).
for ((i = 0; i < 3000; i++)); do
  ls -l /proc/$job/fd 2>/dev/null | grep -q "$work/killed/" && break
  sleep 0.01
done
ls -l /proc/$job/fd 2>/dev/null | grep -q "$work/killed/" && result ok || result fail "the job never opened its output"
kill -KILL $job 2>/dev/null
wait $job 2>/dev/null
only killed out.bin
[ "$(cat killed/out.bin)" = "keep me" ] && result ok || result fail "a killed job changed the old file"

finish files
