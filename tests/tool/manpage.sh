#!/usr/bin/env bash
# The man page against the tool: rendered as man shows it (80 columns, no
# pager), without a warning, it names every command and every option that
# the help of the tool and of each command lists.
# Usage: manpage.sh MAN PAGE -- TOOL [RUNNER...]
set -u
man=$1 page=$2
shift 3
tool=("$@")
source "$(dirname "$0")/../common/toolcommon.sh"

makework
MANWIDTH=80 LC_ALL=C MANPAGER=cat PAGER=cat "$man" -l "$page" 2>"$work/warnings" | sed 's/.\x08//g' >"$work/page"
[ -s "$work/page" ] && [ ! -s "$work/warnings" ] && result ok ||
  result fail "man -l $page: $(head -c 300 "$work/warnings")"

# The commands: the rows of the help's "Commands:" part.
commands=$("${tool[@]}" --help | tr -d '\r' | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p')
[ -n "$commands" ] && result ok || result fail "the tool's help lists no commands"
for command in "" $commands; do
  if [ -n "$command" ]; then
    grep -qE "^   ([a-z]+, )*$command( |,|$)" "$work/page" && result ok || result fail "the man page has no part for $command"
  fi
  # shellcheck disable=SC2086
  options=$("${tool[@]}" $command --help | tr -d '\r' | grep -E '^  (-[a-zA-Z], |    )--' |
    grep -oE '(^  -[a-zA-Z]|--[a-z][a-z-]*)' | tr -d ' ')
  for option in $options; do
    grep -qE -- "(^|[^-a-zA-Z])$option([^-a-zA-Z]|$)" "$work/page" && result ok ||
      result fail "${command:-the tool}'s option $option is not in the man page"
  done
done

finish manpage
