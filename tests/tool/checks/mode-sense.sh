# mode-sense: MODE SENSE in the form each device takes, decoded into header, block descriptors
# and pages; drives that refuse page 3Fh or keep the short recovery page.

random "$WORK/odd.iso" $((64 * 2048))

# The disk emulation answers MODE SENSE(6), its geometry page among them.
expect_status 0 "mode-sense of the disk" -- "$SIM" mode-sense
expect_line "mode-sense of the disk" '^Mode sense\(6\): SRB_STATUS_SUCCESS, SCSI status GOOD \(0x00\), 255 bytes$'
expect_line "mode-sense of the disk" '^  block descriptor: density 0x00, 65519 blocks, block length 512$'
# Pages field by field, each with its place in the page; the emulation's short forms say so.
expect_line "mode-sense of the disk" '^  page 0x04 Rigid disk geometry \[rd\], 18 bytes \(a short form'
expect_line "mode-sense of the disk" '^    NOC +65  \[0x02:7:24\] +Number of cylinders$'
expect_line "mode-sense of the disk" '^    NOH +16  \[0x05:7:8\] +Number of heads$'
expect_line "mode-sense of the disk" '^    SPT +63  \[0x0A:7:16\] +Sectors per track$'
expect_line "mode-sense of the disk" '^    RRC +3  \[0x03:7:8\] +Read retry count$'
expect_status 1 "mode-sense --ten of the disk" -- "$SIM" mode-sense --ten
expect_line "mode-sense --ten of the disk" '^Mode sense\(10\): SRB_STATUS_BAD_FUNCTION'
expect_usage "mode-sense --six --ten" -- "$SIM" mode-sense --six --ten

# A packet device gets the ten-byte form; one page by its code.
expect_status 0 "mode-sense 0x2A" -- "$SIM" --cdrom "$WORK/odd.iso" --json mode-sense 0x2A
expect_json "mode-sense 0x2A" '
(r,) = d["requests"]
assert r["cdb"] == "5A 00 2A 00 00 00 00 00 FF 00", r
m = d["mode_data"]
assert [p["code"] for p in m["pages"]] == [0x2A] and m["pages"][0]["length"] == 20, m
assert m["block_descriptors"] == [{"density": 0, "blocks": 0, "block_length": 2048}], m
'
expect_status 0 "mode-sense of a CD-ROM" -- "$SIM" --cdrom "$WORK/odd.iso" mode-sense
expect_line "mode-sense of a CD-ROM" '^mode data length 68, medium type 0x01, device-specific 0x00, block descriptors 8 bytes$'
for page in "0x01 Read-write error recovery" "0x0D CD device parameters" "0x0E CD audio control" \
  "0x2A MM capabilities and mechanical status"; do
  expect_line "mode-sense of a CD-ROM" "^  page $page \\["
done
expect_line "mode-sense of a CD-ROM" '^    MRSS +4224  \[0x08:7:16\] +Maximum read speed supported \(kB/s, obsolete\)$'
expect_line "mode-sense of a CD-ROM" '^    FUPS +75  '
expect_line "mode-sense of a CD-ROM" '^    LMT +1  \[0x06:7:3\] +Loading mechanism type$'
# A tape's page 2Ah is its own capabilities page, not the CD-ROM's.
expect_status 0 "mode-sense of a tape" -- "$SIM" --tape "$WORK/blank.tape" --create mode-sense
expect_line "mode-sense of a tape" '^  page 0x10 Device configuration \[dc\], 14 bytes$'
expect_line "mode-sense of a tape" '^  page 0x2A Tape capabilities \[tcap\], 18 bytes$'
expect_line "mode-sense of a tape" '^    BUFS +128  \[0x10:7:16\] +Buffer size'
# A page the table does not know stays in hex.
expect_status 0 "mode-sense vendor page" -- "$SIM" --cdrom "$WORK/odd.iso" --vendor-page mode-sense 0x20
expect_line "mode-sense vendor page" '^  page 0x20, 11 bytes: 11 22 33 44 55 66 77 88 99 AA BB$'

# A drive refusing page 3Fh says why; it still gives one page.
expect_status 1 "mode-sense all pages refused" -- "$SIM" --cdrom "$WORK/odd.iso" --no-all-pages --json mode-sense
"$PYTHON" -c '
import json, sys
s = json.load(open(sys.argv[1]))["requests"][0]["sense"]
assert (s["key"], s["asc"], s["ascq"]) == (5, 0x24, 0), s
' "$WORK/out" || fail "mode-sense all pages refused: not ILLEGAL REQUEST 24/00"
expect_status 0 "mode-sense one page, refusing drive" -- "$SIM" --cdrom "$WORK/odd.iso" --no-all-pages mode-sense 0x2A
expect_status 0 "short recovery page" -- "$SIM" --cdrom "$WORK/odd.iso" --short-recovery-page --json mode-sense 1 --six
"$PYTHON" -c '
import json, sys
(p,) = json.load(open(sys.argv[1]))["mode_data"]["pages"]
assert (p["code"], p["length"], p["bytes"]) == (1, 6, "00 05 00 00 00 00"), p
f = {x["acronym"]: x["value"] for x in p["fields"]}
assert f["RRC"] == 5 and "WRC" not in f and p["truncated"], p
' "$WORK/out" || fail "short recovery page: not the 6-byte page"

# The mode data length does not depend on the allocation length: a header-only reply gets the
# block descriptor too. A reply shorter than the six-byte header delivers only what arrived.
for n in 08 40; do
  expect_status 0 "scsi MODE SENSE(10) --in 0x$n" -- "$SIM" --cdrom "$WORK/odd.iso" \
    scsi "5A 00 2A 00 00 00 00 00 $n 00" --in $((0x$n))
  expect_line "scsi MODE SENSE(10) --in 0x$n" '^00000000  00 24 01 00 00 00 00 08'
done
expect_status 0 "scsi MODE SENSE(6) --in 2" -- "$SIM" --cdrom "$WORK/odd.iso" \
  scsi "1A 00 2A 00 02 00" --in 2
expect_line "scsi MODE SENSE(6) --in 2" '^Mode sense\(6\): SRB_STATUS_DATA_OVERRUN, SCSI status GOOD \(0x00\), 1 bytes$'
expect_line "scsi MODE SENSE(6) --in 2" '^00000000  21 '
