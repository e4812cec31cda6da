#!/bin/sh
# brivane-port carries no simulator code: none of the classes that sim/ defines (port driver, card,
# clock, device models, host services) has a symbol in the program. What both port drivers share
# lives in porthost/ and may be there.
#   tests/port/no_simulator.sh BRIVANE_PORT SOURCE_DIR
set -u
port=$1
root=$2
classes=$(grep -rhoE '^(class|struct) [A-Z][A-Za-z0-9_]*[^;]*$' "$root/sim" --include='*.h' |
  awk '{print $2}' | sort -u | paste -sd'|')
[ -n "$classes" ] || { echo "no classes found under $root/sim"; exit 1; }
found=$(nm -C "$port" | grep -E "sim::($classes)([^A-Za-z0-9_]|$)")
if [ -n "$found" ]; then
  echo "brivane-port holds simulator symbols:"
  echo "$found" | head -20
  echo "($(echo "$found" | wc -l) in all)"
  exit 1
fi
echo "no symbol of the $(echo "$classes" | tr '|' '\n' | wc -l) classes of sim/ in $port"
