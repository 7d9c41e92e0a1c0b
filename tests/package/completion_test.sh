#!/usr/bin/env bash
# The bash completion: the first word offers the switches, every later one
# the files to send after -s (and -S), a name with blanks as one word, -k
# beside -r (and -r after -k); the socket is not guessed. The function is the one complete
# names for lanferry.
set -euo pipefail
export LC_ALL=C
source "$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
touch report.txt notes.txt "my notes.txt" "two  blanks"
fails=0
[[ $(complete -p lanferry) == "complete -F _lanferry lanferry" ]] ||
  { echo "complete -p lanferry: $(complete -p lanferry)"; fails=$((fails + 1)); }
expect() {  # expect "WORDS..." "EXPECTED"
  local words=$1 want=$2
  read -ra COMP_WORDS <<<"$words"
  [[ $words == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _lanferry
  local got
  got=""
  if ((${#COMPREPLY[@]})); then got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' '|'); fi
  if [[ $got != "$want" ]]; then
    echo "completing '$words': got '$got', want '$want'"
    fails=$((fails + 1))
  fi
}
# Each word the completion offers, sorted, each followed by "|".
expect "lanferry " "--help|--keep|--version|-V|-h|-k|-r|-s|"
expect "lanferry -" "--help|--keep|--version|-V|-h|-k|-r|-s|"
expect "lanferry --v" "--version|"
expect "lanferry -s " "my notes.txt|notes.txt|report.txt|two  blanks|"
expect "lanferry -S re" "report.txt|"
expect "lanferry -s my" "my notes.txt|"
expect "lanferry -s tw" "two  blanks|"
expect "lanferry -r " "--keep|-k|"
expect "lanferry -k " "-r|"
expect "lanferry --keep -" "-r|"
expect "lanferry -r -k " ""
expect "lanferry -s report.txt " "my notes.txt|notes.txt|report.txt|two  blanks|"
expect "lanferry -s report.txt no" "notes.txt|"
expect "lanferry -x " ""
exit $fails
