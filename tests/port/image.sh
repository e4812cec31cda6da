#!/bin/sh
# brivane-port --image: the 64-bit program hands the run to brivane-port32 beside it, which refuses
# a file the loader refuses, and one whose entry faults, with the line and exit status brivane-sim
# gives for it, before any port is touched; a good file then stops at the privilege, which grants
# the card's ports only. Runs without QEMU, as nobody.
#   tests/port/image.sh BRIVANE_PORT BRIVANE_SIM WINDOWS_DIR
set -u
port=$1
sim=$2
windows=$3
work=$(mktemp -d)
programs=$(mktemp -d)
trap 'rm -rf "$work" "$programs"' EXIT
chmod 755 "$work"
failures=0
passes=0

as_nobody() {
  if command -v setpriv >/dev/null; then
    setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "$@"
  else
    runuser -u nobody -- "$@"
  fi
}

result() { # name, condition, detail
  if [ "$2" = 0 ]; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAIL $1: $3"
  fi
}

# The port host's status and line against the simulated host's for the same file.
same_as_sim() { # name, wanted exit status, text wanted on stderr, file
  as_nobody "$port" --image "$4" --args noint info >/dev/null 2>"$work/port.err"
  rc=$?
  "$sim" --image "$4" info >/dev/null 2>"$work/sim.err"
  sim_rc=$?
  ok=0
  [ $rc = "$2" ] && [ $sim_rc = "$2" ] || ok=1
  grep -q -- "$3" "$work/port.err" || ok=1
  # The same line but for the program's name and where the file was mapped.
  where='s/fault at 0x[0-9a-f]*/fault at/'
  [ "$(sed -e 's/^brivane-port: //' -e "$where" "$work/port.err")" = \
    "$(sed -e 's/^brivane-sim: //' -e "$where" "$work/sim.err")" ] || ok=1
  result "$1" $ok "exit $rc (sim $sim_rc, want $2): $(cat "$work/port.err") / $(cat "$work/sim.err")"
}

if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the unprivileged runs need root to become nobody"
  exit 77
fi

cp "$windows/brivane.mpd" "$windows/brivanew2.sys" "$work/"
chmod 644 "$work"/*
# The programs run as nobody from a folder of their own: a checkout under a folder only root may
# enter (mktemp -d makes one) would hide them, and brivane-port32 beside brivane-port with them.
cp "$port" "$(dirname "$port")/brivane-port32" "$programs/"
chmod 755 "$programs" "$programs"/*
port=$programs/brivane-port
for file in brivane.mpd brivanew2.sys; do
  good=$work/$file
  # Not a driver file, a file cut short, an entry that reads address 0.
  head -c 1000 /dev/urandom >"$work/noise"
  same_as_sim "$file: not an executable" 2 "not an MZ executable" "$work/noise"
  head -c 1024 "$good" >"$work/short"
  same_as_sim "$file: cut short" 2 "" "$work/short"
  python3 - "$good" "$work/faulting" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
header = struct.unpack_from("<I", data, 0x3C)[0] + 4
opt = header + 20
entry = struct.unpack_from("<I", data, opt + 16)[0]
table = opt + struct.unpack_from("<H", data, header + 16)[0]
for i in range(struct.unpack_from("<H", data, header + 2)[0]):
    size, rva, _, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
    if rva <= entry < rva + size:
        at = raw + entry - rva
        data[at:at + 4] = bytes([0x31, 0xC0, 0x8B, 0x00])  # xor eax, eax; mov eax, [eax]
open(sys.argv[2], "wb").write(data)
PY
  chmod 644 "$work"/*
  same_as_sim "$file: entry faults" 1 "driver image: fault at .* in DriverEntry" "$work/faulting"

  # A good file loads and then needs the privilege, asked for the card's ports alone.
  as_nobody "$port" --image "$good" --args noint info >/dev/null 2>"$work/err"
  rc=$?
  ok=0
  [ $rc = 1 ] || ok=1
  grep -q '^brivane-port: ioperm(0x180, 8): .*root' "$work/err" || ok=1
  result "$file: unprivileged" $ok "exit $rc: $(cat "$work/err")"
done

# Without brivane-port32 beside it, the run is refused with the reason.
cp "$port" "$work/brivane-port"
as_nobody "$work/brivane-port" --image "$work/brivanew2.sys" info >/dev/null 2>"$work/err"
rc=$?
ok=0
[ $rc = 2 ] || ok=1
grep -q 'driver files run in the 32-bit host brivane-port32, looked for at .*/brivane-port32: not there' \
  "$work/err" || ok=1
result "no brivane-port32" $ok "exit $rc: $(cat "$work/err")"

echo "$passes passed, $failures failed"
[ $failures = 0 ]
