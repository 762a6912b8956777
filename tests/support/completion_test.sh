#!/usr/bin/env bash
# The generated bash completion, asked as bash asks it: option names, the
# names of files after an option that takes a file, folders after one that
# takes a folder, and nothing after an option whose value is text.
set -u
completion=$(realpath "$1")
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" && mkdir docs && touch report.pdf docs/notes.txt
. "$completion"

failures=0
# complete LINE: the replies, sorted, one line.
complete_line() {
  COMP_LINE=$1
  COMP_POINT=${#1}
  COMPREPLY=()
  _tavrin
  [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
}
expect() {
  local got
  got=$(complete_line "$1")
  if [ "$got" != "$2" ]; then
    echo "FAIL: '$1' gave '$got', not '$2'"
    failures=$((failures + 1))
  fi
}

expect "tavrin -tls" "-tls -tlsverify "
expect "tavrin -to:joe -fro" "-from: "
expect "tavrin -a:rep" "report.pdf "
expect "tavrin -a:docs/" "docs/notes.txt "
expect "tavrin -extract:d" "docs "
expect "tavrin -passfile:r" "report.pdf "
expect "tavrin -s:rep" ""
# bash has split "-decode:b" at its colon: the reply is what follows it.
expect "tavrin -decode:b" "base64 "
[ $failures -eq 0 ] && echo "completion: all cases pass"
exit $failures
