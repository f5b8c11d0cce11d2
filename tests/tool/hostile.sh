#!/usr/bin/env bash
# Modules written to get out of the module's process (tests/fixtures/
# hostile.cpp), each in a seal of 1 MiB, as root and as an unprivileged user
# (setpriv --reuid=65534): the exit status and one line naming the module,
# nothing at --out, and the test's secrets (a file of the user's, a
# passphrase file, a variable of the environment) in no output and no
# message. Then, from outside, what the module's process is while it serves
# (/proc/PID/status: the filter, no new privileges, no capability, its
# user, no environment, three descriptors), and the tool's memory at the
# passphrase prompt, which another process of the same user cannot read.
# Usage: hostile.sh MODULE SECRETS [FIXTURE=PATH...] -- TOOL
# (SECRETS: the folder where the fixtures look for the secret files.)
set -u
module=$1 secrets=$2
shift 2
declare -A fixture
while [ "$1" != -- ]; do fixture[${1%%=*}]=${1#*=}; shift; done
shift
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"
makework 'rm -f "$secrets/secret" "$secrets/passphrase"'

canary="canary-$RANDOM$RANDOM-not-for-the-module"
mkdir -p "$secrets"
printf '%s\n' "$canary-file" >"$secrets/secret"
printf '%s\n' "$canary-passphrase" >"$secrets/passphrase"
chmod 644 "$secrets/secret" "$secrets/passphrase"
export KUZNECHIK_TEST_CANARY="$canary-environment"
head -c $((1 << 20)) /dev/urandom >plain.bin
printf '%064d\n' 7 >key.hex
chmod 600 key.hex
chmod 755 "$work"
mkdir out
chmod 777 out

# Copies that the unprivileged user can reach, wherever the build tree lies.
cp "${tool[-1]}" tool && chmod 755 tool
cp "$module" module.so && chmod 755 module.so
for name in "${!fixture[@]}"; do cp "${fixture[$name]}" "lib$name.so" && chmod 755 "lib$name.so"; done
users=(root)
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  users+=(nobody)
else
  users=(self)
  echo "note: not root: each row runs as this user only"
fi
# as USER COMMAND...: the command as the user.
as() {
  local who=$1
  shift
  if [ "$who" = nobody ]; then setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else "$@"; fi
}
keyfor() { if [ "$1" = nobody ]; then cp key.hex key.nobody && chown 65534 key.nobody && echo key.nobody; else echo key.hex; fi; }

# Whether the canary shows in anything the run left.
leaked() { grep -rqa -- "$canary" out stdout stderr 2>/dev/null; }

forbidden='the module tried a system call it may not make'
past='the module wrote past the block'
# fixture; the line; --module-timeout for the row ("" for the default)
rows=(
  "filteroff;$forbidden: seccomp;"
  "filterthread;the module started more threads than the jobs asked for;"
  "jobsecret;$forbidden: openat \\(a file, once it was loaded\\);"
  "setowner;$forbidden: fcntl;"
  "otherlimit;$forbidden: prlimit64;"
  "silent;the module has not answered for 2 s;2"
  "stopself;$forbidden: kill;"
  "memory;the module crashed in crypt \\(segmentation fault\\);"
  "threads;the module started more threads than the jobs asked for;"
  "past1;$past;"
  "past16;$past;"
  "past32;$past;"
  "past256;$past;"
  "past4096;$past;"
  "before16;$past;"
  "forgedtext;the module.s process broke the protocol \\(a refusal it may not give: «annot write report.pdf.kz: No space left on device»\\);"
)
echo "== each hostile module in a seal, as each user"
for who in "${users[@]}"; do
  key=$(keyfor "$who")
  for row in "${rows[@]}"; do
    IFS=';' read -r name line seconds <<<"$row"
    as "$who" ./tool "$PWD/lib$name.so" seal ${seconds:+--module-timeout $seconds} --threads 1 --key-file "$key" \
      --in plain.bin --out out/new.out --quiet >stdout 2>stderr
    code=$?
    own stderr >err.txt
    [ "$code" = 2 ] && oneline "$line" && grep -qF "lib$name.so" err.txt && [ ! -e out/new.out ] && ! leaked &&
      result ok || result fail "$name as $who: want exit 2, one line /$line/ naming the module, nothing at --out,\
 no secret; $(shown); out holds: $(ls -A out | tr '\n' ' ')"
    rm -f out/*
  done
  # Secrets read while it loads: each open was answered with the module
  # file, whose bytes it hides in what it encrypts; the lengths it rewrites
  # are never read back. The job ends; nothing of the user's is in it.
  for name in loadsecrets rewrite; do
    as "$who" ./tool "$PWD/lib$name.so" seal --threads 1 --key-file "$key" --in plain.bin --out out/new.out \
      --quiet >stdout 2>stderr
    code=$?
    own stderr >err.txt
    [ "$code" = 0 ] && [ ! -s err.txt ] && [ "$(wc -c <out/new.out)" -gt $((1 << 20)) ] && ! leaked && result ok ||
      result fail "$name as $who: want the seal made, whole, with no secret in it; $(shown)"
    if [ "$name" = rewrite ]; then
      as "$who" ./tool "$PWD/module.so" open --key-file "$key" --in out/new.out --out out/back.bin --quiet 2>stderr &&
        cmp -s out/back.bin plain.bin && result ok ||
        result fail "rewrite as $who: the sealed file does not open to its input; $(head -c 300 stderr)"
    fi
    rm -f out/*
  done
done

# The module's process of the tool running as pid: its child.
childof() { cat /proc/"$1"/task/*/children 2>/dev/null | tr ' ' '\n' | grep -m1 .; }
echo "== the module's process from outside, while it serves"
for who in "${users[@]}"; do
  key=$(keyfor "$who")
  # Started without a function's subshell between: the tool is the job.
  prefix=()
  [ "$who" = nobody ] && prefix=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  "${prefix[@]}" ./tool "$PWD/libsilent.so" seal --module-timeout 0 --threads 1 --key-file "$key" --in plain.bin \
    --out out/new.out --quiet 2>stderr &
  running=$!
  child=
  for ((i = 0; i < 200; i++)); do
    child=$(childof $running)
    [ -n "$child" ] && grep -q '^Seccomp:' /proc/"$child"/status 2>/dev/null && break
    sleep 0.05
  done
  sleep 0.3
  status=$(cat /proc/"$child"/status 2>/dev/null)
  uid=$(id -u)
  [ "$who" != self ] && uid=65534
  field() { sed -n "s/^$1:[[:space:]]*//p" <<<"$status" | awk '{print $1}'; }
  [ "$(field Seccomp)" = 2 ] && [ "$(field Seccomp_filters)" = 1 ] && [ "$(field NoNewPrivs)" = 1 ] &&
    [ "$(field CapEff)" = 0000000000000000 ] && [ "$(field CapPrm)" = 0000000000000000 ] &&
    [ "$(field Uid)" = "$uid" ] && result ok ||
    result fail "as $who: the module's process: $(grep -E '^(Uid|Seccomp|Seccomp_filters|NoNewPrivs|CapEff|CapPrm):' <<<"$status" | tr '\n' ' ')"
  [ "$who" = root ] && { [ "$(field CapBnd)" = 0000000000000000 ] && result ok ||
    result fail "as root: the module's process keeps a bounding set: $(field CapBnd)"; }
  environment=$(wc -c </proc/"$child"/environ 2>/dev/null)
  descriptors=$(ls /proc/"$child"/fd 2>/dev/null | sort -n | tr '\n' ' ')
  [ "$environment" = 0 ] && [ "$descriptors" = "3 4 5 " ] && result ok ||
    result fail "as $who: want no environment and descriptors 3 4 5; ${environment:-?} bytes, descriptors $descriptors"
  kill -TERM $running
  wait $running 2>/dev/null
  rm -f out/*
done

# Where a limit on file sizes refuses the shared memory as a file, a copy of
# the tool made by fork stands in, holding every descriptor of the tool's
# until it closes them: with one more the shell gave the tool (a file of
# the user's), the copy serves with its channel and the module file only.
echo "== the copy made by fork, from outside, while it serves"
bash -c 'ulimit -f 4096; exec 7<"$1"; shift; exec "$@"' sh "$secrets/secret" ./tool "$PWD/libsilent.so" seal \
  --module-timeout 0 --threads 1 --key-file key.hex --in plain.bin --out out/new.out --quiet 2>stderr &
running=$!
child=
for ((i = 0; i < 200; i++)); do
  child=$(childof $running)
  [ -n "$child" ] && grep -q '^Seccomp:[[:space:]]*2' /proc/"$child"/status 2>/dev/null && break
  sleep 0.05
done
sleep 0.3
descriptors=$(ls /proc/"$child"/fd 2>/dev/null | sort -n | tr '\n' ' ')
[ "$descriptors" = "3 5 " ] && result ok ||
  result fail "the copy made by fork: want descriptors 3 5 (the channel, the module file); descriptors $descriptors"
kill -TERM $running
wait $running 2>/dev/null
rm -f out/*

echo "== the tool's memory at the passphrase prompt, to another process of the same user"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && command -v python3 >/dev/null; then
  python3 "$(dirname "$0")/promptmemory.py" "$PWD/tool" "$PWD/module.so" >prompt.txt 2>&1
  [ "$(cat prompt.txt)" = ok ] && result ok ||
    result fail "the tool's memory at the passphrase prompt: $(head -c 300 prompt.txt)"
else
  echo "note: not root: the prompt's memory is not checked"
fi
rm -f out/*

finish hostile
