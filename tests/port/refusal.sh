#!/bin/sh
# brivane-port refuses cleanly, touching no port: without the privilege to reach I/O ports, on
# ports another driver holds, on port ranges past 0xFFFF, on a table of claimed ports it cannot
# read, and on files another process holds. Runs without QEMU; the unprivileged runs are as nobody.
#   tests/port/refusal.sh BRIVANE_PORT
set -u
port=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The unprivileged runs read the tables made here.
chmod 755 "$work"
failures=0
passes=0

expect() { # name, wanted exit status, text wanted on stderr, command...
  name=$1 status=$2 text=$3
  shift 3
  "$@" >"$work/out" 2>"$work/err"
  rc=$?
  # A refusal's line names the program that prints it, not the simulator whose commands it runs.
  named=true
  [ "$status" = 0 ] || head -n 1 "$work/err" | grep -q '^brivane-port: ' || named=false
  if [ "$rc" = "$status" ] && grep -q -- "$text" "$work/err" && $named; then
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

# Ranges that would run past port 0xFFFF (their top registers wrapping to port 0) are refused as
# the options are read. The table claims every port, so that a run the options let through stops
# there, before the privilege is asked for.
printf '0000-ffff : every port\n' >"$work/all"
for option in "--task-file 0xFFF9|0xFFF8 (the 8 task-file" "--task-file 0xFFFC|0xFFF8 (the 8 task-file" \
  "--control 0xFFFF|0xFFFE (the 2 control-block"; do
  # shellcheck disable=SC2086
  expect "${option%|*}" 2 "from 0 to ${option#*|}" "$port" --ioports "$work/all" ${option%|*} info
done
expect "task file at the top" 1 'task-file ports FFF8-FFFF are held by "every port"' \
  "$port" --ioports "$work/all" --task-file 0xFFF8 info
# The machine's setting of the card's line is checked as --irq is.
expect "bad BRIVANE_PORT_IRQ" 2 'BRIVANE_PORT_IRQ=16: a line from 0 to 15' \
  env BRIVANE_PORT_IRQ=16 "$port" --ioports "$work/all" info

# Port numbers are decimal or 0x hex, as the tool's numbers are: a leading zero is decimal, so
# 0376 is port 376 (0x178), not octal 0x0FE, and 08 is no error.
printf '  0178-017f : decimal ports\n' >"$work/decimal"
expect "leading zero is decimal" 1 'task-file ports 0178-017F are held by "decimal ports"' \
  "$port" --ioports "$work/decimal" --task-file 0376 --args noint info
printf 'fffe-ffff : top ports\n' >"$work/top"
expect "control block at the top" 1 'control-block ports FFFE-FFFF are held by "top ports"' \
  "$port" --ioports "$work/top" --control 0xFFFE info

# Unprivileged, so that a run that went on would stop at iopl(3) and touch no port.
drop=
if [ "$(id -u)" = 0 ]; then
  drop="runuser -u nobody --"
  ! command -v setpriv >/dev/null || drop="setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all"
fi
# shellcheck disable=SC2086
unprivileged() { $drop "$@"; }
# A table of claimed ports that cannot be read is no table that claims nothing: the check cannot
# be made, and the run is refused.
expect "missing table" 2 "claimed ports $work/none cannot be read (No such file or directory)" \
  unprivileged "$port" --ioports "$work/none" --args noint info
expect "a directory for the table" 2 "claimed ports / cannot be read (Is a directory)" \
  unprivileged "$port" --ioports / --args noint info

# The files given with -o and -i are locked as brivane-sim locks an image: one that another
# process holds (here a POSIX record lock on all of it) is refused before the ports are asked for.
head -c 4096 /dev/urandom >"$work/held.img"
chmod 666 "$work/held.img"
cp "$work/held.img" "$work/held.before"
holding() { # KIND FILE command...: the command while another process holds a KIND lock on FILE
  python3 -c '
import fcntl, subprocess, sys
exclusive = sys.argv[1] == "exclusive"
held = open(sys.argv[2], "r+b" if exclusive else "rb")
fcntl.lockf(held, fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH)
sys.exit(subprocess.call(sys.argv[3:]))
' "$@"
}
expect "output held" 2 "output $work/held.img: another process is using it" \
  holding shared "$work/held.img" $drop "$port" --ioports /dev/null --args noint \
  dump -o "$work/held.img"
expect "input held" 2 "input $work/held.img: another process is using it" \
  holding exclusive "$work/held.img" $drop "$port" --ioports /dev/null --args noint \
  restore -i "$work/held.img"
if cmp -s "$work/held.img" "$work/held.before"; then
  passes=$((passes + 1))
else
  failures=$((failures + 1))
  echo "FAIL: the held output was written"
fi

# Standard output that takes nothing: the run says so as it ends, touching no port.
expect "standard output full" 1 "standard output: write failed" \
  sh -c "\"$port\" --help >/dev/full"

# The help needs no privilege.
expect "help" 0 "" sh -c "\"$port\" --help >/dev/null 2>&1 && echo ok >&2"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
