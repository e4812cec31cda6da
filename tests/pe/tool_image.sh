#!/bin/sh
# brivane-sim --image: the command-line host runs the driver files themselves. The 64-bit
# brivane-sim hands the run to brivane-sim32, which maps the file.
# Usage: tool_image.sh path/to/brivane-sim path/to/build/windows
set -u
SIM=${1:?usage: tool_image.sh path/to/brivane-sim path/to/build/windows}
FILES=${2:?usage: tool_image.sh path/to/brivane-sim path/to/build/windows}
# The linked builds of the same 32-bit layout, for comparison.
SIM32=$(dirname "$SIM")/brivane-sim32
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FAILS=0

fail() {
  echo "FAIL: $*"
  FAILS=$((FAILS + 1))
}

# expect_status WANT DESCRIPTION -- command...
expect_status() {
  want=$1
  what=$2
  shift 3
  "$@" >"$WORK/out" 2>"$WORK/err"
  got=$?
  [ "$got" -eq "$want" ] || fail "$what: exit status $got, expected $want ($(head -c 300 "$WORK/err"))"
}

# json_check DESCRIPTION PYTHON-EXPRESSIONS: asserts on the JSON in $WORK/out as d.
json_check() {
  python3 -c "
import json, sys
d = json.load(open(sys.argv[1]))
$2
" "$WORK/out" || fail "$1: unexpected output"
}

for pair in "brivane.mpd win9x 76" "brivanew2.sys win2000 80"; do
  set -- $pair
  file=$FILES/$1
  build=$2
  bytes=$3

  expect_status 0 "demo $1" -- "$SIM" --image "$file" demo
  grep -q "^demo passed" "$WORK/out" || fail "demo $1: $(tail -3 "$WORK/out")"
  grep -q "$build build ($file)" "$WORK/out" || fail "demo $1: not the $build flavour"

  # The file registers the record its host reads, with the adapter record of the linked build of
  # the same 32-bit layout (the host decodes the record with that layout).
  expect_status 0 "registration $1" -- "$SIM" --image "$file" --json registration
  cp "$WORK/out" "$WORK/file.json"
  json_check "registration $1" "
r = d['registration']
assert d['build'] == '$build', d['build']
assert r['HwInitializationDataSize'] == $bytes, r
assert ('HwAdapterControl' in r['routines']) == ('$build' == 'win2000'), r['routines']"
  expect_status 0 "registration $build library" -- "$SIM32" --build "$build" --json registration
  python3 -c '
import json, sys
f, l = (json.load(open(p))["registration"] for p in sys.argv[1:3])
assert f == l, (f, l)
' "$WORK/file.json" "$WORK/out" || fail "registration $1: differs from the linked build's"

  # A CD-ROM dump equal to the ISO.
  head -c $((300 * 2048)) /dev/urandom >"$WORK/disc.iso"
  expect_status 0 "dump $1" -- "$SIM" --image "$file" --cdrom "$WORK/disc.iso" dump -o "$WORK/copy.iso"
  cmp -s "$WORK/disc.iso" "$WORK/copy.iso" || fail "dump $1: copy differs from the ISO"

  # The memory window with a speed code and the socket timing, where the build has them.
  expect_status 0 "info window $1" -- "$SIM" --image "$file" --window --socket 0 \
    --args "mmio mmspd=2 fast" --json info
  if [ "$build" = win9x ]; then
    json_check "info window $1" "
i = d['info']
assert i['TransferMode'] == 'TRANSFER_WINDOW', i['TransferMode']
assert i['window']['speed_code_set'] == 0x5A, i['window']
assert i['socket']['timing_after'] == [0, 2, 0, 0, 2, 0], i['socket']"
  else
    json_check "info window $1" "
i = d['info']
assert i['TransferMode'] == 'TRANSFER_PIO32', i['TransferMode']
assert i['socket']['timing_after'] == i['socket']['timing_before'], i['socket']"
  fi
done

# What cannot be hosted is a usage error.
expect_status 2 "not a driver file" -- "$SIM" --image "$WORK/disc.iso" demo
grep -q "not an MZ executable" "$WORK/err" || fail "not a driver file: $(cat "$WORK/err")"
expect_status 2 "missing file" -- "$SIM" --image "$WORK/none.sys" demo

if [ "$FAILS" -ne 0 ]; then
  echo "$FAILS check(s) failed"
  exit 1
fi
echo "all --image checks passed"
