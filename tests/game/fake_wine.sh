#!/bin/bash
# Wine's stand-in for tests, copied by a test as "wine" into a folder put first on the PATH. It records
# every call in calls.txt beside itself; "reg" calls succeed unless a file "reg-fails" lies beside it;
# any other call runs the fake game ("fakegame" beside it) named by the program's Windows path, as Wine
# shows a Windows program: in a program named as Wine's loader, as a real Wine process is. Before that,
# while a file "run-waits" lies beside it, it waits as Wine does while it prepares its prefix (two minutes
# at most); a file "run-fails" makes it end instead with the exit code written in it, as a Wine that
# cannot run the program does.
here=$(dirname "$0")
{
  printf 'call'
  for a in "$@"; do printf '\t%s' "$a"; done
  printf '\n'
} >>"$here/calls.txt"
if [ "$1" = reg ]; then
  [ -e "$here/reg-fails" ] && exit 5
  exit 0
fi
for _ in $(seq 12000); do
  [ -e "$here/run-waits" ] || break
  sleep 0.01
done
if [ -e "$here/run-fails" ]; then
  exit "$(cat "$here/run-fails")"
fi
program=$1
shift
# A second name of the same file: the process's image is then called as Wine's is.
loader=$here/wine64-preloader
[ -e "$loader" ] || ln "$here/fakegame" "$loader" 2>/dev/null
exec -a "Z:${program//\//\\}" "$loader" "$@"
