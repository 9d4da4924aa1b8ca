# bash completion for velmora: its commands, each command's options, and
# files after the options that name one.
_velmora() {
  local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}
  local command="" word
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case $word in check|devices|version) command=$word; break ;; esac
  done
  case $previous in
    --world|--registry)
      mapfile -t COMPREPLY < <(compgen -f -- "$current")
      return ;;
    --wait)
      return ;;
  esac
  local words
  case $command in
    check) words="--world --log --timestamps --json --wait --help" ;;
    devices) words="--world --examine --watch --json --help" ;;
    version) words="--registry --world --json --help" ;;
    *) words="check devices version help --help --version" ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$current")
}
complete -F _velmora velmora velmora.exe
