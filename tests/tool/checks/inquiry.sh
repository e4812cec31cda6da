# inquiry: INQUIRY through the driver (emulated for a disk, passed on to a packet device),
# decoded and dumped.

random "$WORK/cd.iso" $((64 * 2048))
random "$WORK/mo.img" $((64 * 512))
tape make "$WORK/t.tape" 0 FM

# options | the peripheral line | the identification line
while IFS='|' read -r options peripheral names; do
  eval "set -- $options"
  expect_status 0 "inquiry $options" -- "$SIM" "$@" inquiry
  expect_line "inquiry $options" '^Inquiry: SRB_STATUS_SUCCESS, SCSI status GOOD \(0x00\), 36 bytes$'
  expect_line "inquiry $options" "^$peripheral\$"
  expect_line "inquiry $options" "^$names\$"
done <<'EOF_CASES'
|peripheral type 0x00, not removable, version 0, response format 0|vendor "BRIVANE"  product "SIM DISK"  revision "1.0"
--model "MY DISK X"|peripheral type 0x00, not removable, version 0, response format 0|vendor "MY DISK"  product "X"  revision "1.0"
--cdrom "$WORK/cd.iso"|peripheral type 0x05, removable, version 2, response format 2|vendor "SIM"  product "SIM CD-ROM"  revision "1.0"
--optical "$WORK/mo.img"|peripheral type 0x07, removable, version 0, response format 1|vendor "SIM"  product "SIM MO DRIVE"  revision "1.0"
--tape "$WORK/t.tape"|peripheral type 0x01, removable, version 0, response format 1|vendor "SIM"  product "SIM TAPE"  revision "1.0"
EOF_CASES

# The 36 bytes as a dump.
expect_status 0 "inquiry dump" -- "$SIM" inquiry
expect_line "inquiry dump" '^00000000  00 00 00 00 00 00 00 00  42 52 49 56 41 4e 45 20  \|\.\.\.\.\.\.\.\.BRIVANE \|$'
expect_line "inquiry dump" '^00000020  31 2e 30 20 {39}\|1\.0 \|$'

expect_status 0 "inquiry --json" -- "$SIM" --json --cdrom "$WORK/cd.iso" inquiry
expect_json "inquiry --json" '
i = d["inquiry"]
assert (i["peripheral_type"], i["removable"], i["version"], i["response_format"]) == (5, True, 2, 2), i
assert (i["vendor"], i["product"], i["revision"]) == ("SIM", "SIM CD-ROM", "1.0"), i
data = bytes.fromhex(i["bytes"])
assert len(data) == 36 and data[8:16] == b"SIM     ", data
(r,) = d["requests"]
assert r["cdb"] == "12 00 00 00 24 00" and r["srb_status_name"] == "SRB_STATUS_SUCCESS", r
'

# No adapter: nothing to ask.
expect_status 1 "inquiry without a card" -- "$SIM" --no-card inquiry
expect_err "inquiry without a card" "brivane-sim: the driver found no adapter (HwFindAdapter returned 0)"
[ ! -s "$WORK/out" ] || fail "inquiry without a card: wrote to stdout"
expect_status 1 "inquiry --json without a card" -- "$SIM" --json --no-card inquiry
expect_json "inquiry --json without a card" '
assert d["error"] == "adapter not found" and d["exit_status"] == 1 and "inquiry" not in d, d
'

# Decoded as sg_inq does: the device type's name, the version, the flag bits, and a note when the
# additional length disagrees with the bytes returned.
random "$WORK/dec.iso" $((16 * 2048))
expect_status 0 "decoded INQUIRY" -- "$SIM" --cdrom "$WORK/dec.iso" inquiry
expect_line "decoded INQUIRY" '^device type: cd/dvd, qualifier 0; version: SCSI-2; flags: RMB$'
expect_no_line "decoded INQUIRY" '^note: '
expect_status 0 "decoded INQUIRY --json" -- "$SIM" --json --cdrom "$WORK/dec.iso" inquiry
expect_json "decoded INQUIRY --json" '
i = d["inquiry"]
raw = bytes.fromhex(i["bytes"])
assert i["device_type_name"] == "cd/dvd" and i["version_name"] == "SCSI-2" and "RMB" in i["flags"], i
assert i["additional_length"] == raw[4] and raw[4] + 5 == len(raw) and "length_note" not in i, i'
expect_status 0 "disk INQUIRY --json" -- "$SIM" --json inquiry
expect_json "disk INQUIRY --json" '
i = d["inquiry"]
raw = bytes.fromhex(i["bytes"])
assert i["device_type_name"] == "disk", i
assert ("length_note" in i) == (raw[4] + 5 != len(raw)), i'
