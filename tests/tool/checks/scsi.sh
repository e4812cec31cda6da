# scsi: any command block, with data in (--in N) or out (--out FILE), and the Windows 9x port
# layer's packet beside the request as a test of the driver sets it.

expect_status 0 "scsi INQUIRY" -- "$SIM" scsi "12 00 00 00 24 00" --in 36
grep -q "SRB_STATUS_SUCCESS" "$WORK/out" || fail "scsi INQUIRY: no SRB status"
expect_line "scsi INQUIRY" '^Inquiry: SRB_STATUS_SUCCESS, SCSI status GOOD \(0x00\), 36 bytes$'
expect_line "scsi INQUIRY" '^00000000  00 00 00 00 00 00 00 00  42 52 49 56 41 4e 45 20  \|\.\.\.\.\.\.\.\.BRIVANE \|$'

# Disk integrity: the sectors a request names, or a refusal (sparse; sector 0 holds data).
truncate -s $((1000 * 7 * 53 * 512)) "$WORK/chs.img"
random "$WORK/s0.bin" 512
dd if="$WORK/s0.bin" of="$WORK/chs.img" conv=notrunc 2>/dev/null
head -c 512 /dev/zero >"$WORK/zero.bin"
for build in win9x win2000; do
  expect_status 1 "scsi read at 0x20000005 $build" -- "$SIM" --build $build --disk "$WORK/chs.img" scsi 28002000000500000100 --in 512
  grep -q "ASC/ASCQ 21/00" "$WORK/out" || fail "scsi read at 0x20000005 $build: not 21/00"
  # A failed request's DataTransferLength is no count of bytes moved, and no data is shown.
  expect_line "scsi read at 0x20000005 $build" '^data in: none the device vouched for \(the request failed; DataTransferLength [0-9]+ of 512\)$'
  expect_no_line "scsi read at 0x20000005 $build" '^00000000  '
  expect_err "scsi read at 0x20000005 $build" "brivane-sim: warning: Read(10) addresses 1 block at LBA 536870917, past the medium's 371000 blocks"
  expect_status 1 "scsi write at 0x20000000 $build" -- "$SIM" --build $build --disk "$WORK/chs.img" scsi 2A002000000000000100 --out "$WORK/zero.bin"
  head -c 512 "$WORK/chs.img" | cmp -s - "$WORK/s0.bin" || fail "scsi write at 0x20000000 $build: sector 0 changed"
done
# A transfer larger than the adapter takes in one request is sent, with a warning.
expect_status 0 "scsi read of 128 KiB" -- "$SIM" scsi 28000000000000010000 --in 131072
expect_err "scsi read of 128 KiB" "brivane-sim: warning: 131072 bytes is more than the adapter's maximum transfer of 65536 bytes in one request"
expect_line "scsi read of 128 KiB" '^Read\(10\): '
expect_status 0 "scsi read in range" -- "$SIM" scsi 28000000000000000100 --in 512
[ ! -s "$WORK/err" ] || fail "scsi read in range: warned: $(cat "$WORK/err")"
# Data out lands where the command says.
random "$WORK/two.bin" 1024
expect_status 0 "scsi write at 3" -- "$SIM" --disk "$WORK/chs.img" --removable --no-lba --geometry 1000,7,53 scsi 2A000000000300000200 --out "$WORK/two.bin"
expect_line "scsi write at 3" '^Write\(10\): SRB_STATUS_SUCCESS, SCSI status GOOD \(0x00\), 1024 bytes$'
blocks "$WORK/chs.img" 512 3 2 >"$WORK/back.bin"
expect_same "scsi write at 3" "$WORK/two.bin" "$WORK/back.bin"

# Packet integrity: odd lengths whole, tape records in both builds.
random "$WORK/odd.iso" $((64 * 2048))
random "$WORK/record.bin" 1001
for build in win9x win2000; do
  expect_status 0 "inquiry 35 $build" -- "$SIM" --build $build --cdrom "$WORK/odd.iso" --json scsi 120000002300 --in 35
  "$PYTHON" -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert d["requests"][-1]["bytes"] == 35, d["requests"][-1]
data = bytes.fromhex(d["data"].replace(" ", ""))
assert len(data) == 35 and data[32:35] == b"1.0", data
' "$WORK/out" || fail "inquiry 35 $build: not all 35 bytes"
  : >"$WORK/record.tape"
  expect_status 0 "tape write 1001 $build" -- "$SIM" --build $build --tape "$WORK/record.tape" scsi 0A000003E900 --out "$WORK/record.bin"
  expect_status 0 "tape read 1001 $build" -- "$SIM" --build $build --tape "$WORK/record.tape" --json scsi 08000003E900 --in 1001
  "$PYTHON" -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert bytes.fromhex(d["data"].replace(" ", "")) == open(sys.argv[2], "rb").read()
' "$WORK/out" "$WORK/record.bin" || fail "tape read 1001 $build: record differs"
done

# READ CD inside its buffer, whatever the host packet says.
expect_status 0 "read-cd longer host packet" -- "$SIM" --cdrom "$WORK/odd.iso" --json scsi BE0000000005000002F80000 --in 2352 --host-count 4704
grep -q '"bytes": 2352' "$WORK/out" || fail "read-cd longer host packet: not 2352 bytes"
expect_status 0 "read-cd without host packet" -- "$SIM" --cdrom "$WORK/odd.iso" --json scsi BE0000000005000002100000 --in 4096 --no-host-packet
"$PYTHON" -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert bytes.fromhex(d["data"].replace(" ", "")) == open(sys.argv[2], "rb").read()[5 * 2048:7 * 2048]
' "$WORK/out" "$WORK/odd.iso" || fail "read-cd without host packet: data differ"

# Optical FORMAT UNIT blanks the disc.
head -c $((64 * 512)) /dev/urandom >"$WORK/mo.img"
for build in win9x win2000; do
  expect_status 0 "optical format $build" -- "$SIM" --build $build --optical "$WORK/mo.img" scsi 040000000000
  head -c $((64 * 512)) /dev/zero | cmp -s - "$WORK/mo.img" || fail "optical format $build: the disc is not blank"
  head -c $((64 * 512)) /dev/urandom >"$WORK/mo.img"
done

# A failed request's buffer holds nothing the device vouched for: no data shown.
expect_status 1 "scsi refused" -- "$SIM" --json scsi 28000001117000000100 --in 512
expect_json "scsi refused" '
assert "data" not in d and d["requests"][0]["srb_status_name"] == "SRB_STATUS_ERROR", d
'

# Command blocks that cannot be sent.
expect_usage "malformed CDB" -- "$SIM" scsi "12 00 0G 00 24 00" --in 36
expect_usage "CDB of the wrong length" -- "$SIM" scsi "12 00 00 00 24" --in 36
expect_usage_says "CDB of the wrong length" "CDB 12 00 00 00 24: operation code 0x12 takes 6 bytes, not 5" -- "$SIM" scsi "12 00 00 00 24"
expect_usage_says "CDB too long" "CDB of 17 bytes: at most 16" -- "$SIM" scsi "C0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
expect_usage_says "vendor CDB too short" "CDB of 3 bytes: at least 6" -- "$SIM" scsi "C0 00 00"
expect_usage "--in and --out" -- "$SIM" scsi 120000002400 --in 36 --out "$WORK/zero.bin"
expect_usage "--host-count and --no-host-packet" -- "$SIM" scsi 120000002400 --in 36 --host-count 36 --no-host-packet

# --in N: the bytes the completed request reports are shown, with the residual beside them.
random "$WORK/in.iso" $((16 * 2048))
expect_status 0 "short INQUIRY" -- "$SIM" --cdrom "$WORK/in.iso" scsi 120000006000 --in 96
expect_line "short INQUIRY" '^Inquiry: SRB_STATUS_DATA_OVERRUN, SCSI status GOOD \(0x00\), 36 bytes$'
expect_line "short INQUIRY" '^data in: 36 of 96 bytes, residual 60$'
expect_line "short INQUIRY" '^00000020  '
expect_no_line "short INQUIRY" '^00000030  '
expect_status 0 "short INQUIRY --json" -- "$SIM" --json --cdrom "$WORK/in.iso" scsi 120000006000 --in 96
expect_json "short INQUIRY --json" '
assert d["data_in"] == {"requested": 96, "bytes": 36, "residual": 60}, d["data_in"]
assert len(d["data"].split()) == 36, d["data"]'

# Sense data decoded beyond key and code: format, VALID and the information field, the
# FILEMARK/EOM/ILI bits, in JSON and as a "sense data" line; every data request has its residual.
tape make "$WORK/ili.tape" 0 FM 1
expect_status 1 "tape read of a shorter record" -- "$SIM" --json --tape "$WORK/ili.tape" scsi 080000000200 --in 1024
expect_json "tape read of a shorter record" '
r = d["requests"][0]
s = r["sense"]
raw = bytes.fromhex(s["bytes"])
assert s["format"] == "fixed" and s["deferred"] is False and s["response_code"] == raw[0] & 0x7F, s
assert s["valid"] == bool(raw[0] & 0x80) and s["information"] == int.from_bytes(raw[3:7], "big"), s
assert (s["filemark"], s["eom"], s["ili"]) == (bool(raw[2] & 0x80), bool(raw[2] & 0x40), bool(raw[2] & 0x20)), s
assert s["ili"] is True, s
assert r["requested"] == 1024 and r["residual"] == r["requested"] - r["bytes"], r'
expect_status 1 "tape read of a shorter record, text" -- "$SIM" --tape "$WORK/ili.tape" scsi 080000000200 --in 1024
expect_line "tape read of a shorter record, text" '^  sense data: information 0x[0-9A-F]{8}( \(-[0-9]+\))?, ILI$'

# A disk WRITE(10) whose buffer holds more than the one block its CDB names is refused before the
# disk hears of it: none of sectors 16-23 changes.
random "$WORK/disk16.img" 516096
cp "$WORK/disk16.img" "$WORK/disk16.before"
random "$WORK/4k.bin" 4096
expect_status 1 "scsi write longer than its CDB" -- "$SIM" --disk "$WORK/disk16.img" \
  scsi "2A 00 00 00 00 10 00 00 01 00" --out "$WORK/4k.bin"
expect_line "scsi write longer than its CDB" '^Write\(10\): SRB_STATUS_INVALID_REQUEST, '
expect_same "scsi write longer than its CDB: the medium" "$WORK/disk16.before" "$WORK/disk16.img"

# An optical WRITE(10) of 2 blocks with one block's data: the drive asks for more than the host
# gave. The request ends at once (well within a second of virtual time), not as a success, and
# the disc is as it was.
random "$WORK/mo.img" $((64 * 512))
cp "$WORK/mo.img" "$WORK/mo.before"
random "$WORK/one.bin" 512
expect_status 1 "scsi optical write short of its CDB" -- "$SIM" --optical "$WORK/mo.img" \
  --trace "$WORK/mo.trace" scsi "2A 00 00 00 00 04 00 00 02 00" --out "$WORK/one.bin"
expect_line "scsi optical write short of its CDB" '^Write\(10\): SRB_STATUS_ERROR, '
expect_same "scsi optical write short of its CDB: the disc" "$WORK/mo.before" "$WORK/mo.img"
"$PYTHON" - "$WORK/mo.trace" <<'PY' || fail "scsi optical write short of its CDB: took a second or more"
import re, sys
start = end = None
for line in open(sys.argv[1]):
    m = re.match(r"\s*([0-9.]+) us\s+(.*)", line)
    if not m:
        continue
    if m.group(2).startswith("call   HwStartIo"):
        start = float(m.group(1))
    if m.group(2).startswith("notify RequestComplete"):
        end = float(m.group(1))
sys.exit(0 if start is not None and end is not None and end - start < 1e6 else 1)
PY

# A data-in buffer above the adapter's maximum is still sent as given, with its warning; it is
# reserved, not allocated and cleared, so the run takes the memory of what the device moves.
"$PYTHON" - "$SIM" "$WORK" <<'EOF_PY' || fail "scsi --in 4294967295: memory of the whole buffer"
import os, sys
sim, work = sys.argv[1], sys.argv[2]
files = [(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
         (os.POSIX_SPAWN_OPEN, 2, f"{work}/err", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
args = [sim, "scsi", "28 00 00 00 00 00 00 00 01 00", "--in", "4294967295"]
pid = os.posix_spawn(sim, args, os.environ, file_actions=files)
_, status, usage = os.wait4(pid, 0)
assert os.waitstatus_to_exitcode(status) == 1, status  # the driver refuses it
assert usage.ru_maxrss < 100 * 1024, usage.ru_maxrss  # KiB
EOF_PY
expect_err "scsi --in 4294967295" "warning: 4294967295 bytes is more than the adapter's maximum transfer of 65536 bytes"

# Operation codes by the device's type and sense in the words of sg3_utils' library; the JSON keeps
# the names it always gave, with the library's beside them where they differ.
# CDB | device | line | JSON command | JSON sg_command
while IFS='|' read -r cdb device line name words; do
  # shellcheck disable=SC2086
  expect_status 1 "scsi $cdb$device" -- "$SIM" $device scsi "$cdb" --in 8
  expect_line "scsi $cdb$device" "^$line: "
  expect_status 1 "scsi $cdb$device --json" -- "$SIM" --json $device scsi "$cdb" --in 8
  expect_json "scsi $cdb$device --json" '
(r,) = d["requests"]
assert r["command"] == argv[0] and r.get("sg_command") == argv[1], r
' "$name" "$words"
done <<TABLE
BD 00 00 00 00 00 00 00 00 08 00 00||Spare out|command|Spare out
A0 00 00 00 00 00 00 00 00 08 00 00| --cdrom $WORK/odd.iso|Report luns|command|Report luns
BD 00 00 00 00 00 00 00 00 08 00 00| --cdrom $WORK/odd.iso|Mechanism status|command|Mechanism status
TABLE
expect_line "scsi BD 00 00 00 00 00 00 00 00 08 00 00 --json" '"sg_key_name": "Illegal Request"'
expect_line "scsi BD 00 00 00 00 00 00 00 00 08 00 00 --json" '"key_name": "ILLEGAL REQUEST"'
expect_line "scsi BD 00 00 00 00 00 00 00 00 08 00 00 --json" '"sg_text": "Invalid command operation code"'
