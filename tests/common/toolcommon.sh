# What the shell tests share, sourced once a script has read its own
# arguments. A script that runs the host tool sets the array tool first: the
# runner, if any (the Wine wrapper, qemu-user), then the tool. Sourcing then
# skips the whole test (exit 77) when the runner reports "skipped", and sets
# windows (the tool is a Windows program, run under Wine) and emulated (a
# Linux program run by an emulator).
#
# The counts and the folder:
#   result ok|fail MESSAGE  counts a check; a failed one prints FAIL: MESSAGE
#   finish NAME             prints "NAME: N passed, M failed"; exits 0 when
#                           none failed, else 1
#   makework [COMMAND]      a fresh folder, $work, made the current folder and
#                           removed at exit, after COMMAND (shell words) runs
# Running the tool:
#   run ARGS...             runs the tool with ARGS: its exit code in code, its
#                           stdout and stderr as written in the files named by
#                           runout and runerr (default out and err), and both
#                           again as out.txt and err.txt in the tool's own
#                           lines (see own)
#   ran                     called right after the tool was run by hand with
#                           stderr to $runerr (for a redirection run cannot
#                           give): code and err.txt as run leaves them, an
#                           empty out.txt
#   own FILE                FILE with line ends made Unix and only the
#                           tool's own lines: without qemu-user's note on a
#                           program that died of a signal, the tool's on a
#                           module's process not confined whole (qemu-user,
#                           a sanitizer's build), and under Wine without
#                           what Wine itself printed (see withoutwine);
#                           every check that counts lines counts these
#   withoutwine             a filter: its input without Wine's own lines.
#                           When a process dies while its threads talk to
#                           the Wine server, Wine prints "wine client
#                           error:ID: " and then, in a second write,
#                           "sendmsg: REASON" (or recvmsg, read, write),
#                           whatever WINEDEBUG says; another process's line
#                           can fall between the two writes, and a thread
#                           killed between them writes only the first. So
#                           the first part is cut wherever it stands, then
#                           lines of the second part alone and "wine: ..."
#                           lines are dropped
#   shown                   the last run's exit code, stdout and stderr, for a
#                           failure message
# Checking what it did:
#   oneline PATTERN         err.txt is exactly one line, from the tool
#                           ("kuznechikhost: ..."), matching the ERE PATTERN
#   holds FOLDER [NAME...]  FOLDER holds exactly these names, dot files
#                           included, in ls's order: nothing new at a failed
#                           --out, no temporary beside it (under Wine, within 2
#                           seconds, as its server deletes a dead process's files)
#   untouched FOLDER FILE COPY
#                           FOLDER holds FILE alone, with the bytes of COPY:
#                           the old file as it was, and nothing else
#   jointrace FILE          strace -f's FILE with each call on one line: a
#                           call that another thread's or process's interrupts
#                           comes in two, "NAME(ARGS <unfinished ...>" and
#                           "<... NAME resumed>REST", joined where it ended
# Data:
#   hex FILE                the file's bytes as lower-case hex
#   unhex HEX               the bytes that HEX spells, on stdout
#   ivof MODE               the IV option of MODE in the standard's example
#                           (none for ecb), from the example_ values in the
#                           environment

if [[ "$(declare -p tool 2>/dev/null)" == "declare -a"* ]]; then
  "${tool[@]}" --help >/dev/null 2>&1
  [ $? -eq 77 ] && { echo "SKIPPED: the tool cannot run here"; exit 77; }
  windows=false
  [[ "${tool[-1]}" == *.exe ]] && windows=true
  emulated=false
  [ ${#tool[@]} -gt 1 ] && ! $windows && emulated=true
fi

passed=0 failed=0
result() {
  if [ "$1" = ok ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $2"; fi
}
finish() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

makework() {
  work=$(mktemp -d)
  # shellcheck disable=SC2064
  trap "${1:+$1;} rm -rf \"\$work\"" EXIT
  cd "$work" || exit 1
}

runout=out runerr=err
# The tool's note where the module's process cannot be confined whole (under
# qemu-user, in a sanitizer's build), which every command gives there.
unconfined='^kuznechikhost: warning: the module.s process is not fully confined here: '
own() {
  if ${emulated:-false}; then
    tr -d '\r' <"$1" | sed -e '/^qemu: uncaught target signal/d' -e "/$unconfined/d"
  elif ${windows:-false}; then
    tr -d '\r' <"$1" | withoutwine | sed -e "/$unconfined/d"
  else
    tr -d '\r' <"$1" | sed -e "/$unconfined/d"
  fi
}
withoutwine() {
  sed -E 's/wine client error:[0-9a-f]+: //g; /^(sendmsg|recvmsg|read|write): /d; /^wine: /d'
}
run() {
  "${tool[@]}" "$@" >"$runout" 2>"$runerr"
  code=$?
  tr -d '\r' <"$runout" >out.txt
  own "$runerr" >err.txt
}
ran() {
  code=$?
  own "$runerr" >err.txt
  : >out.txt
}
shown() {
  echo "exit $code; stdout: $(head -c 200 out.txt 2>/dev/null | tr -c '[:print:]\n' '?'); stderr: $(head -c 400 err.txt)"
}

oneline() { [ "$(wc -l <err.txt)" -eq 1 ] && grep -q '^kuznechikhost: ' err.txt && grep -qE -- "$1" err.txt; }
holds() {
  local folder=$1 have tries=1
  shift
  # Wine's server deletes a dead process's files a moment after its exit
  # status is known: there, look again for up to 2 seconds.
  ${windows:-false} && tries=20
  while :; do
    have=$(ls -A "$folder" | tr '\n' ' ')
    [ "$have" = "$* " ] || [ "$have" = "$*" ] && return 0
    tries=$((tries - 1))
    [ $tries -gt 0 ] || return 1
    sleep 0.1
  done
}
untouched() { holds "$1" "$2" && cmp -s "$1/$2" "$3"; }

jointrace() {
  awk '{ if (match($0, / <unfinished \.\.\.>$/)) { pending[$1] = substr($0, 1, RSTART - 1); next }
         if (match($0, /<\.\.\. [a-z0-9_]+ resumed>/) && ($1 in pending)) {
           $0 = pending[$1] substr($0, RSTART + RLENGTH); delete pending[$1] }
         print }' "$1" >"$1.joined" && mv "$1.joined" "$1"
}
hex() { od -An -tx1 -v "$1" | tr -d ' \n'; }
unhex() { printf "$(sed 's/../\\x&/g' <<<"$1")"; }
ivof() {
  case $1 in
    ecb) ;;
    ctr) echo "--iv $example_ctriv" ;;
    *) echo "--iv $example_iv" ;;
  esac
}
