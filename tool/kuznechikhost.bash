# Bash completion for kuznechikhost: its commands, each command's options,
# the modes after --mode, the choices of a value such as 2|none, files after
# an option that takes a FILE (-o, -k, ...), and files as the arguments of
# a command that takes them (seal FILE..., open FILE.kz..., inspect FILE).
# Commands, options and arguments are read from the tool's own help, so they
# are always those of the tool being completed.

# _kuznechikhosthelp PROGRAM [COMMAND]: the help of the tool, or of a command.
_kuznechikhosthelp() {
  "$1" ${2:+"$2"} --help 2>/dev/null
}

_kuznechikhost() {
  local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 1)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # The commands: the rows of the help's "Commands:" part.
  local line section= command= i
  local -a commands=()
  while IFS= read -r line; do
    [[ $line =~ ^([A-Z][a-z]*):$ ]] && section=${BASH_REMATCH[1]} && continue
    [[ $section == Commands && $line =~ ^\ \ ([a-z]+)\  ]] && commands+=("${BASH_REMATCH[1]}")
  done < <(_kuznechikhosthelp "$program")
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ " ${commands[*]} " == *" ${COMP_WORDS[i]} "* ]] && command=${COMP_WORDS[i]} && break
  done

  # The options, as the help lists them: "  -k, --key-file FILE  ..." or
  # "      --iv HEX  ..."; the name of the value the previous word takes;
  # and whether the command takes arguments: any files ("  FILE  ..."), or
  # those with a suffix ("  FILE.kz  ...", whose suffix arguments holds).
  local -a options=()
  local value= arguments=
  while IFS= read -r line; do
    [[ -n $command && $line =~ ^\ \ [A-Z]+(\.[a-z]+)?(\ |$) ]] && arguments=${BASH_REMATCH[1]:-any} && continue
    [[ $line =~ ^(\ \ (-[a-zA-Z]),\ |\ {6})(--[a-z-]+)(\ ([^ ]+))? ]] || continue
    options+=("${BASH_REMATCH[3]}")
    if [[ -n $prev && ($prev == "${BASH_REMATCH[3]}" || $prev == "${BASH_REMATCH[2]}") ]]; then
      value=${BASH_REMATCH[5]:-none}
    fi
  done < <(_kuznechikhosthelp "$program" "$command")

  case $value in
    FILE)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return ;;
    MODE)
      mapfile -t COMPREPLY < <(compgen -W "ecb cbc cfb ofb ctr" -- "$cur")
      return ;;
    *'|'*)
      mapfile -t COMPREPLY < <(compgen -W "${value//|/ }" -- "$cur")
      return ;;
    none | '') ;;
    *) return ;;  # HEX, N, SECONDS: nothing to offer
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${options[*]}" -- "$cur")
  elif [[ $arguments == any ]]; then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  elif [[ -n $arguments ]]; then
    # Arguments named with a suffix (FILE.kz): files that have it, and folders.
    mapfile -t COMPREPLY < <(compgen -f -X "!*$arguments" -- "$cur"; compgen -d -- "$cur")
  elif [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${commands[*]}" -- "$cur")
    # The form MODULE COMMAND: a module file first, when it looks like a path.
    if ((COMP_CWORD == 1)) && [[ $cur == */* || $cur == .* ]]; then
      mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$cur")
    fi
  fi
}

complete -o filenames -F _kuznechikhost kuznechikhost
