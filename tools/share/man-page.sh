#!/bin/sh
# The man page of PROGRAM: help2man on its --help, with the sections of the INCLUDE files and,
# after them, each command's options from its own --help.
# Usage: man-page.sh HELP2MAN PROGRAM NAME OUTPUT INCLUDE...
set -eu
help2man=$1
program=$2
name=$3
output=$4
shift 4
sections=$output.h2m
commands=$("$program" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }')
{
  for include in "$@"; do
    cat "$include"
    echo
  done
  printf '\n[COMMAND OPTIONS]\n'
  for command in $commands; do
    printf '.SS %s\n.nf\n' "$command"
    # roff: a backslash doubled, a line that starts with a dot or a quote kept as text.
    "$program" "$command" --help | sed -e 's/\\/\\\\/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    printf '.fi\n'
  done
} >"$sections"
"$help2man" --no-info --section=1 "--name=$name" "--include=$sections" "--output=$output" "$program"
