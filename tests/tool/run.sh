#!/bin/sh
# End-to-end checks of the command-line host: brivane-sim's output, exit status and files.
# Usage: run.sh path/to/brivane-sim
set -u
SIM=${1:?usage: run.sh path/to/brivane-sim}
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

# A usage error: status 2, exactly one line on stderr, nothing on stdout.
expect_usage() {
  what=$1
  shift 2
  expect_status 2 "$what" -- "$@"
  [ "$(wc -l <"$WORK/err")" -eq 1 ] || fail "$what: stderr is not one line: $(cat "$WORK/err")"
  [ ! -s "$WORK/out" ] || fail "$what: wrote to stdout"
}

# Registration and the parsed options.
expect_status 0 "registration" -- "$SIM" --build win9x --args "MULT=4 noint"
grep -q "HwInitializationDataSize" "$WORK/out" || fail "registration: no registration record"
grep -Eq "^ +mult +4$" "$WORK/out" || fail "registration: mult is not 4"
grep -Eq "^ +noint +present$" "$WORK/out" || fail "registration: noint is not present"
grep -Eq "^ +nomult +absent$" "$WORK/out" || fail "registration: nomult is not absent"
grep -q "95fdisk" "$WORK/out" && fail "registration: the Windows 9x build lists 95fdisk"
expect_status 0 "registration win2000" -- "$SIM" --build win2000 --args "95FDISK mmspd"
grep -q "HwAdapterControl *registered" "$WORK/out" || fail "win2000: HwAdapterControl missing"
grep -Eq "^ +95fdisk +present$" "$WORK/out" || fail "win2000: 95fdisk is not present"
grep -q "mmspd *present, value 0" "$WORK/out" || fail "win2000: mmspd without a value"

# info on the embedded default disk, text and JSON.
expect_status 0 "info" -- "$SIM" info
grep -q "fixed disk" "$WORK/out" || fail "info: not a fixed disk"
grep -q "TRANSFER_PIO32" "$WORK/out" || fail "info: transfer mode"
expect_status 0 "info --json" -- "$SIM" --build win2000 --args noint info --json
python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))["info"]
assert d["device"]["class"] == "fixed disk", d["device"]
g = d["geometry"]
assert (g["cylinders"], g["heads"], g["sectors_per_track"]) == (65, 16, 63), g
assert d["data_phases"] == "polling", d["data_phases"]
assert d["BlockTransferCount"] == 8, d["BlockTransferCount"]
' "$WORK/out" || fail "info --json: unexpected content"

# restore then dump round trips on a temporary image, across builds and data-port modes.
head -c 1032192 /dev/urandom >"$WORK/src.img"  # 2 cylinders of 16 x 63 sectors
expect_status 0 "create" -- "$SIM" --disk "$WORK/disk.img" --create --geometry 2,16,63 info
for run in "win9x|" "win2000|noint poll0" "win9x|pio nomult"; do
  build=${run%%|*}
  args=${run#*|}
  rm -f "$WORK/out.img"
  expect_status 0 "restore $run" -- "$SIM" --build "$build" --args "$args" \
    --disk "$WORK/disk.img" restore -i "$WORK/src.img"
  expect_status 0 "dump $run" -- "$SIM" --build "$build" --args "$args" \
    --disk "$WORK/disk.img" dump -o "$WORK/out.img"
  cmp -s "$WORK/src.img" "$WORK/out.img" || fail "round trip $run: dump differs from the source"
  dd if=/dev/zero of="$WORK/disk.img" bs=516096 count=2 conv=notrunc 2>/dev/null
done
# Through the memory window, with the socket timing shortened.
expect_status 0 "window restore" -- "$SIM" --window --socket 0 --args "mmio fast mmspd=2" \
  --disk "$WORK/disk.img" restore -i "$WORK/src.img"
rm -f "$WORK/out.img"
expect_status 0 "window dump" -- "$SIM" --window --args "mmio" --disk "$WORK/disk.img" dump -o "$WORK/out.img"
cmp -s "$WORK/src.img" "$WORK/out.img" || fail "window round trip differs"
expect_status 0 "window info" -- "$SIM" --window --socket 0 --args "mmio fast mmspd=2" info
grep -q "TRANSFER_WINDOW" "$WORK/out" || fail "window info: not TRANSFER_WINDOW"
grep -q "speed code 0x5A set" "$WORK/out" || fail "window info: speed code"

# Usage errors.
expect_usage "missing image" -- "$SIM" --disk "$WORK/none.img" info
head -c 1000 /dev/zero >"$WORK/small.img"
expect_usage "image too small" -- "$SIM" --disk "$WORK/small.img" info
expect_usage "image smaller than its geometry" -- "$SIM" --disk "$WORK/small.img" --geometry 4,16,63 info
expect_status 0 "--create grows it" -- "$SIM" --disk "$WORK/small.img" --geometry 4,16,63 --create info
[ "$(wc -c <"$WORK/small.img")" -eq 2064384 ] || fail "--create: wrong image size"
expect_usage "malformed CDB" -- "$SIM" scsi "12 00 0G 00 24 00" --in 36
expect_usage "CDB of the wrong length" -- "$SIM" scsi "12 00 00 00 24" --in 36
expect_usage "unknown option" -- "$SIM" --frobnicate
expect_usage "unreadable restore input" -- "$SIM" restore -i "$WORK/none.bin"

# A refused request: exit 1 with the decoded sense.
expect_status 1 "read past the end" -- "$SIM" read 70000 1
grep -q "ILLEGAL REQUEST\|SRB_STATUS_ERROR" "$WORK/out" || fail "read past the end: no decoded result"
expect_status 0 "scsi INQUIRY" -- "$SIM" scsi "12 00 00 00 24 00" --in 36
grep -q "SRB_STATUS_SUCCESS" "$WORK/out" || fail "scsi INQUIRY: no SRB status"

# A CD-ROM dumped through the driver equals its ISO, in both builds.
python3 -c '
import sys
with open(sys.argv[1], "wb") as f:
    for lba in range(200):
        f.write(bytes([(lba * 7 + i) & 0xFF for i in range(2048)]))
' "$WORK/cd.iso"
for build in win9x win2000; do
  rm -f "$WORK/cd.out"
  expect_status 0 "cdrom dump $build" -- "$SIM" --build "$build" --cdrom "$WORK/cd.iso" dump -o "$WORK/cd.out"
  cmp -s "$WORK/cd.iso" "$WORK/cd.out" || fail "cdrom dump $build differs from the ISO"
done

# The timeline parses as trace-event JSON, with driver spans.
expect_status 0 "demo with a timeline" -- "$SIM" --timeline "$WORK/timeline.json" --trace "$WORK/trace.txt" demo
grep -q "demo passed" "$WORK/out" || fail "demo did not pass"
python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
ev = d["traceEvents"]
assert any(e.get("ph") == "B" and e.get("name") == "HwStartIo" for e in ev)
assert sum(e.get("ph") == "B" for e in ev) == sum(e.get("ph") == "E" for e in ev)
' "$WORK/timeline.json" || fail "timeline: not valid trace-event JSON"
grep -q "transfer-control" "$WORK/trace.txt" || fail "trace: no named registers"

# Disk integrity: the sectors a request names, or a refusal.
python3 -c '
import os, sys
open(sys.argv[1], "wb").write(os.urandom(1000 * 7 * 53 * 512))
' "$WORK/chs.img"
for build in win9x win2000; do
  CHS="--build $build --disk $WORK/chs.img --removable --no-lba --geometry 1000,7,53"
  expect_status 0 "capacity $build" -- "$SIM" $CHS capacity
  expect_status 0 "read 53 $build" -- "$SIM" $CHS read 53 1 -o "$WORK/s53.bin"
  dd if="$WORK/chs.img" bs=512 skip=53 count=1 2>/dev/null | cmp -s - "$WORK/s53.bin" ||
    fail "read 53 $build: not sector 53"
  expect_status 0 "verify last $build" -- "$SIM" $CHS verify 370551 1
  expect_status 1 "scsi read at 0x20000005 $build" -- "$SIM" --build $build --disk "$WORK/chs.img" scsi 28002000000500000100 --in 512
  grep -q "ASC/ASCQ 21/00" "$WORK/out" || fail "scsi read at 0x20000005 $build: not 21/00"
  head -c 512 "$WORK/chs.img" >"$WORK/s0.bin"
  head -c 512 /dev/zero >"$WORK/zero.bin"
  expect_status 1 "scsi write at 0x20000000 $build" -- "$SIM" --build $build --disk "$WORK/chs.img" scsi 2A002000000000000100 --out "$WORK/zero.bin"
  head -c 512 "$WORK/chs.img" | cmp -s - "$WORK/s0.bin" || fail "scsi write at 0x20000000 $build: sector 0 changed"
done

# Packet integrity: odd lengths whole, tape records in both builds, READ CD inside its buffer.
head -c $((64 * 2048)) /dev/urandom >"$WORK/odd.iso"
head -c 1001 /dev/urandom >"$WORK/record.bin"
for build in win9x win2000; do
  expect_status 0 "inquiry 35 $build" -- "$SIM" --build $build --cdrom "$WORK/odd.iso" --json scsi 120000002300 --in 35
  python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert d["requests"][-1]["bytes"] == 35, d["requests"][-1]
data = bytes.fromhex(d["data"].replace(" ", ""))
assert len(data) == 35 and data[32:35] == b"1.0", data
' "$WORK/out" || fail "inquiry 35 $build: not all 35 bytes"
  : >"$WORK/record.tape"
  expect_status 0 "tape write 1001 $build" -- "$SIM" --build $build --tape "$WORK/record.tape" scsi 0A000003E900 --out "$WORK/record.bin"
  expect_status 0 "tape read 1001 $build" -- "$SIM" --build $build --tape "$WORK/record.tape" --json scsi 08000003E900 --in 1001
  python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert bytes.fromhex(d["data"].replace(" ", "")) == open(sys.argv[2], "rb").read()
' "$WORK/out" "$WORK/record.bin" || fail "tape read 1001 $build: record differs"
done
expect_status 0 "read-cd longer host packet" -- "$SIM" --cdrom "$WORK/odd.iso" --json scsi BE0000000005000002F80000 --in 2352 --host-count 4704
grep -q '"bytes": 2352' "$WORK/out" || fail "read-cd longer host packet: not 2352 bytes"
expect_status 0 "read-cd without host packet" -- "$SIM" --cdrom "$WORK/odd.iso" --json scsi BE0000000005000002100000 --in 4096 --no-host-packet
python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert bytes.fromhex(d["data"].replace(" ", "")) == open(sys.argv[2], "rb").read()[5 * 2048:7 * 2048]
' "$WORK/out" "$WORK/odd.iso" || fail "read-cd without host packet: data differ"

# Packet-device variants: each DRQ type reads the disc alike; a 21-byte MODE SELECT(10) of the
# odd vendor page succeeds in both builds and the page reads back changed; a drive refusing
# page 3Fh says why; optical FORMAT UNIT blanks the disc.
for drq in fast slow interrupt; do
  expect_status 0 "info --drq $drq" -- "$SIM" --cdrom "$WORK/odd.iso" --drq $drq --json info
  python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))["info"]["device"]
assert d["drq_type"] == sys.argv[2], d
assert d["drq_interrupts"] == (sys.argv[2] == "interrupt"), d
' "$WORK/out" $drq || fail "info --drq $drq: not reported"
  rm -f "$WORK/drq.bin"
  expect_status 0 "read --drq $drq" -- "$SIM" --cdrom "$WORK/odd.iso" --drq $drq read 5 3 -o "$WORK/drq.bin"
  dd if="$WORK/odd.iso" bs=2048 skip=5 count=3 2>/dev/null | cmp -s - "$WORK/drq.bin" ||
    fail "read --drq $drq: not blocks 5-7"
done
VENDOR="0000000000000000200BA12233A45566778899AABB"
for build in win9x win2000; do
  expect_status 0 "mode-select 21 $build" -- "$SIM" --build $build --cdrom "$WORK/odd.iso" --vendor-page --json mode-select --ten --read-back "$VENDOR"
  python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
select, sense = d["requests"]
assert select["cdb"] == "55 10 00 00 00 00 00 00 15 00", select
assert select["srb_status_name"] == "SRB_STATUS_SUCCESS" and select["bytes"] == 21, select
assert d["mode_data"]["pages"] == [{"code": 32, "length": 11, "bytes": "A1 22 33 A4 55 66 77 88 99 AA BB"}], d["mode_data"]
' "$WORK/out" || fail "mode-select 21 $build: not taken, or the page reads back unchanged"
done
expect_status 1 "mode-select fixed vendor byte" -- "$SIM" --cdrom "$WORK/odd.iso" --vendor-page --json mode-select --ten "0000000000000000200B112233440066778899AABB"
python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))["requests"][0]["sense"]
assert (s["key"], s["asc"]) == (5, 0x26), s
' "$WORK/out" || fail "mode-select fixed vendor byte: not ILLEGAL REQUEST 26/00"
expect_status 1 "mode-sense all pages refused" -- "$SIM" --cdrom "$WORK/odd.iso" --no-all-pages --json mode-sense
python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))["requests"][0]["sense"]
assert (s["key"], s["asc"], s["ascq"]) == (5, 0x24, 0), s
' "$WORK/out" || fail "mode-sense all pages refused: not ILLEGAL REQUEST 24/00"
expect_status 0 "mode-sense one page, refusing drive" -- "$SIM" --cdrom "$WORK/odd.iso" --no-all-pages mode-sense 0x2A
expect_status 0 "short recovery page" -- "$SIM" --cdrom "$WORK/odd.iso" --short-recovery-page --json mode-sense 1 --six
python3 -c '
import json, sys
assert json.load(open(sys.argv[1]))["mode_data"]["pages"] == [{"code": 1, "length": 6, "bytes": "00 05 00 00 00 00"}]
' "$WORK/out" || fail "short recovery page: not the 6-byte page"
head -c $((64 * 512)) /dev/urandom >"$WORK/mo.img"
for build in win9x win2000; do
  expect_status 0 "optical format $build" -- "$SIM" --build $build --optical "$WORK/mo.img" scsi 040000000000
  head -c $((64 * 512)) /dev/zero | cmp -s - "$WORK/mo.img" || fail "optical format $build: the disc is not blank"
  head -c $((64 * 512)) /dev/urandom >"$WORK/mo.img"
done
expect_usage "--drq on a disk" -- "$SIM" --drq slow info
expect_usage "--vendor-page on an optical drive" -- "$SIM" --optical "$WORK/mo.img" --vendor-page info
expect_usage "--read-back without a page" -- "$SIM" --cdrom "$WORK/odd.iso" mode-select --ten --read-back 0000000000000000

if [ "$FAILS" -ne 0 ]; then
  echo "$FAILS check(s) failed"
  exit 1
fi
echo "all tool checks passed"
