#!/bin/sh
# brivane-port refuses cleanly, touching no port: without the privilege to reach I/O ports, and
# on ports another driver holds. Runs without QEMU; the unprivileged runs are as nobody.
#   tests/port/refusal.sh BRIVANE_PORT
set -u
port=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

expect() { # name, wanted exit status, text wanted on stderr, command...
  name=$1 status=$2 text=$3
  shift 3
  "$@" >"$work/out" 2>"$work/err"
  rc=$?
  if [ "$rc" = "$status" ] && grep -q -- "$text" "$work/err"; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAIL $name: exit $rc (want $status), stderr:"
    cat "$work/err"
  fi
}

as_nobody() {
  if command -v setpriv >/dev/null; then
    setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "$@"
  else
    runuser -u nobody -- "$@"
  fi
}

if [ "$(id -u)" = 0 ]; then
  # Without privilege: the port instructions are refused before the first one, with the reason.
  for build in win9x win2000; do
    expect "unprivileged $build info" 1 "iopl(3): .*root" \
      as_nobody "$port" --build $build --args noint --ioports /dev/null info
  done
  expect "unprivileged dump" 1 "iopl(3): .*root" \
    as_nobody "$port" --args noint --ioports /dev/null dump -o "$work/never"
  # A bus or window that spans the ports claims none of them; only the privilege is missing.
  printf '0000-0cf7 : PCI Bus 0000:00\n  0170-0177 : 0000:00:01.1\n    0170-0177 : ata_piix\n' \
    >"$work/bus"
  expect "spanning range" 1 "iopl(3)" as_nobody "$port" --ioports "$work/bus" --args noint info
  # The kernel shows an unprivileged reader no addresses: that claims nothing either.
  printf '0000-0000 : PCI Bus 0000:00\n  0000-0000 : pata_legacy\n' >"$work/hidden"
  expect "hidden addresses" 1 "iopl(3)" as_nobody "$port" --ioports "$work/hidden" info
else
  echo "not root: the unprivileged runs are left out"
fi

# Ports another driver holds: refused before the privilege is even asked for.
printf '0000-0cf7 : PCI Bus 0000:00\n  0180-0187 : pata_legacy\n  0386-0386 : pata_legacy\n' \
  >"$work/held"
expect "task file held" 1 'task-file ports 0180-0187 are held by "pata_legacy"' \
  "$port" --ioports "$work/held" --args noint info
printf '  0300-03ff : some card\n' >"$work/control"
expect "control block held" 1 'control-block ports 0386-0387 are held by "some card"' \
  "$port" --ioports "$work/control" --build win2000 read 0 1 -o "$work/never"
expect "moved ports held" 1 'task-file ports 0170-0177 are held by "ata_piix"' \
  "$port" --ioports "$work/bus" --task-file 0x170 --control 0x376 --args noint info
[ ! -e "$work/never" ] || { failures=$((failures + 1)); echo "FAIL: an output file was made"; }

# The help needs no privilege.
expect "help" 0 "" sh -c "\"$port\" --help >/dev/null 2>&1 && echo ok >&2"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
