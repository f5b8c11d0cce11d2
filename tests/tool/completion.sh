#!/usr/bin/env bash
# The bash completion script, sourced in bash and asked as bash asks it:
# commands from a prefix, a command's options, the modes after --mode, the
# choices of --padding, files after --key-file and -o, files as the
# arguments of seal, open, inspect and the modes and nothing after a command
# that takes none, --force where a command takes it and nowhere else.
# Usage: completion.sh SCRIPT -- TOOL [RUNNER...]
set -u
script=$1
shift 2
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"

makework
# The script runs the tool by the name on the line, as a user's shell would
# find it on the path.
mkdir "$work/bin" "$work/files"
printf '#!/bin/sh\nexec %s "$@"\n' "$(printf '%q ' "${tool[@]}")" >"$work/bin/kuznechikhost"
chmod +x "$work/bin/kuznechikhost"
: >"$work/files/secret.key"
: >"$work/files/second.key"
: >"$work/files/letter.txt"
: >"$work/files/letter.txt.kz"
mkdir "$work/files/letters"
export PATH="$work/bin:$PATH"
cd "$work/files" || exit 1
# shellcheck disable=SC1090
source "$script"

# completions WORDS...: what the script offers for the last word, sorted.
completions() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _kuznechikhost kuznechikhost "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  ((${#COMPREPLY[@]} > 0)) && printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

# the line | what it completes to
cases=(
  "kuznechikhost se|seal selftest "
  "kuznechikhost encrypt --mo|--mode "
  "kuznechikhost encrypt --mode |cbc cfb ctr ecb ofb "
  "kuznechikhost decrypt -m c|cbc cfb ctr "
  "kuznechikhost encrypt --padding |2 none "
  "kuznechikhost --mo|--module --module-timeout "
  "kuznechikhost mac --b|--bits "
  "kuznechikhost seal --key-file s|second.key secret.key "
  "kuznechikhost ./lib.so in|info inspect "
  "kuznechikhost seal -k secret.key |letter.txt letter.txt.kz letters second.key secret.key "
  "kuznechikhost seal -k secret.key l|letter.txt letter.txt.kz letters "
  "kuznechikhost open -k secret.key le|letter.txt.kz letters "
  "kuznechikhost open -k secret.key letter.txt.kz |letter.txt.kz letters "
  "kuznechikhost open -o |letter.txt letter.txt.kz letters second.key secret.key "
  "kuznechikhost seal -k secret.key -o l|letter.txt letter.txt.kz letters "
  "kuznechikhost inspect |letter.txt letter.txt.kz letters second.key secret.key "
  "kuznechikhost encrypt -m ctr -k secret.key l|letter.txt letter.txt.kz letters "
  "kuznechikhost info |"
  "kuznechikhost selftest |"
  "kuznechikhost encrypt --iv |"
  "kuznechikhost seal --fo|--force "
  "kuznechikhost open --fo|--force "
  "kuznechikhost encrypt --fo|--force "
  "kuznechikhost decrypt -m ctr --fo|--force "
  "kuznechikhost mac --fo|"
  "kuznechikhost keygen --fo|"
)
for row in "${cases[@]}"; do
  line=${row%%|*} want=${row#*|}
  read -r -a words <<<"$line"
  [[ $line == *' ' ]] && words+=("")
  got=$(completions "${words[@]}")
  [ "$got" = "$want" ] && result ok || result fail "'$line' completes to '$got', not '$want'"
done
complete -p kuznechikhost | grep -q -- '-F _kuznechikhost' && result ok || result fail "no completion for kuznechikhost"

finish completion
