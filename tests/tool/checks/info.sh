# info: what discovery learned about the device, the adapter and the card, in text and JSON.

random "$WORK/cd.iso" $((64 * 2048))
random "$WORK/mo.img" $((64 * 512))
tape make "$WORK/t.tape" 0 1 FM
random "$WORK/disk.img" 516096

expect_status 0 "info" -- "$SIM" info
grep -q "fixed disk" "$WORK/out" || fail "info: not a fixed disk"
grep -q "TRANSFER_PIO32" "$WORK/out" || fail "info: transfer mode"
expect_status 0 "info --json" -- "$SIM" --build win2000 --args noint info --json
"$PYTHON" -c '
import json, sys
d = json.load(open(sys.argv[1]))["info"]
assert d["device"]["class"] == "fixed disk", d["device"]
g = d["geometry"]
assert (g["cylinders"], g["heads"], g["sectors_per_track"]) == (65, 16, 63), g
assert d["data_phases"] == "polling", d["data_phases"]
assert d["BlockTransferCount"] == 8, d["BlockTransferCount"]
' "$WORK/out" || fail "info --json: unexpected content"

# Through the memory window, with the socket timing shortened.
expect_status 0 "window info" -- "$SIM" --window --socket 0 --args "mmio fast mmspd=2" info
grep -q "TRANSFER_WINDOW" "$WORK/out" || fail "window info: not TRANSFER_WINDOW"
grep -q "speed code 0x5A set" "$WORK/out" || fail "window info: speed code"

# Each packet DRQ type as identify word 0 reports it.
for drq in fast slow interrupt; do
  expect_status 0 "info --drq $drq" -- "$SIM" --cdrom "$WORK/cd.iso" --drq $drq --json info
  "$PYTHON" -c '
import json, sys
d = json.load(open(sys.argv[1]))["info"]["device"]
assert d["drq_type"] == sys.argv[2], d
assert d["drq_interrupts"] == (sys.argv[2] == "interrupt"), d
' "$WORK/out" $drq || fail "info --drq $drq: not reported"
done

# A line of the text for each kind of device and host setting: options | line.
while IFS='|' read -r options line; do
  eval "set -- $options"
  expect_status 0 "info $options" -- "$SIM" "$@" info
  expect_line "info $options" "$line"
done <<'EOF_CASES'
|^build +win9x \(brivane\)$
|^adapter +SP_RETURN_FOUND, interrupt level 11, maximum transfer 65536 bytes$
|^model +"BRIVANE SIM DISK"  firmware "1.0"  serial "SIM0001"$
|^geometry +65 cylinders, 16 heads, 63 sectors per track \(65520 sectors\)$
|^LBA +supported$
|^BlockTransferCount 8 \(multiple limit 8\)$
|^quirks +UjdQuirk no, UjdTimeoutQuirk no, LongRecoveryPage no, LegacyBiosGeometry no$
|^data phases +interrupt$
|^window +none$
|^socket +no controller \(SocketIndex 0xFF\)$
--build win2000|^build +win2000 \(brivanew2\)$
--build win2000|^LBA +supported, 65520 sectors \(words 60-61\)$
--build win2000|, CapacityClamp no$
--args noint|^adapter +SP_RETURN_FOUND, no interrupt, maximum transfer 65536 bytes$
--args "noint poll0"|^data phases +polling timer \(1 ms\), poll0: remaining blocks in one go$
--args nomult|^BlockTransferCount .*, nomult\)$
--model "MY DISK X"|^model +"MY DISK X"
--disk "$WORK/disk.img"|^geometry +1 cylinders, 16 heads, 63 sectors per track \(1008 sectors\)$
--disk "$WORK/disk.img" --removable --no-lba|^device +removable disk$
--disk "$WORK/disk.img" --no-lba|^LBA +not supported$
--cdrom "$WORK/cd.iso"|^device +cdrom$
--cdrom "$WORK/cd.iso"|^packet +fast \(DRQ within 50 us\), driver polls DRQ for the packet, block length 2048$
--cdrom "$WORK/cd.iso" --drq slow|^packet +slow \(DRQ within 3 ms\), driver polls DRQ
--cdrom "$WORK/cd.iso" --drq interrupt|^packet +interrupt \(DRQ with an interrupt within 10 ms\), interrupts for the packet
--optical "$WORK/mo.img"|^device +optical$
--tape "$WORK/t.tape"|^device +tape$
--no-card|^adapter +SP_RETURN_NOT_FOUND$
--no-card|^device +none$
--window|^window +range 3 at 0xD0000, 4096 bytes, mapped; reads yes, writes yes; speed code unchanged$
--socket 1|^socket +card in socket 1, SocketIndex 0xFF; timing before 01 06 00 03 1C 00, after
EOF_CASES

expect_status 0 "info --json on a tape" -- "$SIM" --json --tape "$WORK/t.tape" info
expect_json "info --json on a tape" '
dev = d["info"]["device"]
assert dev["class"] == "tape" and dev["packet"] and dev["tape"], dev
assert dev["model"] == "SIM TAPE" and dev["block_length"] == 2048, dev
assert "geometry" not in d["info"], d["info"]
'
expect_status 0 "info --json without a card" -- "$SIM" --json --no-card info
expect_json "info --json without a card" '
assert d["info"]["adapter"]["found"] is False and d["info"]["device"]["present"] is False, d
'
