#!/bin/sh
# End-to-end checks of the command-line host through the built binary on real files: exit
# status, output lines, JSON fields and the bytes in the files. One check file per command
# (checks/COMMAND.sh), and one each for the options every command shares; ctest runs each as
# tool.NAME, so a failure names what broke. A new command needs its checks/COMMAND.sh (tool.help
# says so otherwise); a check file sources nothing itself, the helpers are in lib.sh.
# Usage: run.sh path/to/brivane-sim [NAME...]   (no NAME: every check)
set -u
SIM=${1:?usage: run.sh path/to/brivane-sim [NAME...]}
shift
case $SIM in /*) ;; *) SIM=$(pwd)/$SIM ;; esac
HERE=$(cd "$(dirname "$0")" && pwd)
CHECKS=$HERE/checks
. "$HERE/lib.sh"

if [ $# -eq 0 ]; then
  set --
  for file in "$CHECKS"/*.sh; do
    name=${file##*/}
    set -- "$@" "${name%.sh}"
  done
fi

# Each check in a subshell of its own, in a fresh directory.
run_check() {
  CHECK=$1
  [ -f "$CHECKS/$CHECK.sh" ] || { echo "no check named $CHECK"; exit 2; }
  WORK=$(mktemp -d)
  FAILS=0
  . "$CHECKS/$CHECK.sh"
  rm -rf "$WORK"
  [ "$FAILS" -eq 0 ] || { echo "$CHECK: $FAILS check(s) failed"; exit 1; }
}

failed=0
for name in "$@"; do
  (run_check "$name") || failed=$((failed + 1))
done
if [ "$failed" -ne 0 ]; then
  echo "$failed of $# tool check file(s) failed"
  exit 1
fi
echo "all tool checks passed: $*"
