# write: FILE at LBA. The blocks named hold the file afterwards and no other block changes; on a
# tape, the records after LBA records are the file's and nothing follows them.

random "$WORK/disk.img" 516096  # one cylinder: 1008 blocks
cp "$WORK/disk.img" "$WORK/before.img"
random "$WORK/four.bin" $((4 * 512))

# expect_written DESCRIPTION IMAGE BEFORE DATA LBA BLOCKSIZE: IMAGE is BEFORE with DATA at LBA.
expect_written() {
  "$PYTHON" -c '
import sys
image, before, data = (open(p, "rb").read() for p in sys.argv[1:4])
at = int(sys.argv[4]) * int(sys.argv[5])
assert len(image) == len(before), (len(image), len(before))
assert image[at:at + len(data)] == data, "the blocks written differ from the input"
assert image[:at] == before[:at] and image[at + len(data):] == before[at + len(data):], "other blocks changed"
' "$2" "$3" "$4" "$5" "$6" || fail "$1: the image is not the old one with the input at LBA $5"
}

expect_status 0 "write" -- "$SIM" --disk "$WORK/disk.img" write 10 -i "$WORK/four.bin"
[ "$(cat "$WORK/out")" = "wrote 4 blocks at LBA 10" ] || fail "write: printed $(cat "$WORK/out")"
expect_written "write" "$WORK/disk.img" "$WORK/before.img" "$WORK/four.bin" 10 512

# More than one request's worth, in the other build, up to the last block.
cp "$WORK/disk.img" "$WORK/before.img"
random "$WORK/many.bin" $((300 * 512))
expect_status 0 "write 300" -- "$SIM" --build win2000 --json --disk "$WORK/disk.img" write 708 -i "$WORK/many.bin"
expect_written "write 300" "$WORK/disk.img" "$WORK/before.img" "$WORK/many.bin" 708 512
expect_json "write 300" '
assert d["write"] == {"lba": 708, "blocks": 300, "ok": True}, d["write"]
'

# Refused before anything is written.
cp "$WORK/disk.img" "$WORK/before.img"
expect_usage_says "write past the end" "input $WORK/four.bin: 4 blocks at LBA 1005 run past the medium's 1008 blocks" -- "$SIM" --disk "$WORK/disk.img" write 1005 -i "$WORK/four.bin"
random "$WORK/odd.bin" 1000
expect_usage_says "write of part of a block" "input $WORK/odd.bin: 1000 bytes is not a whole number of 512-byte blocks" -- "$SIM" --disk "$WORK/disk.img" write 0 -i "$WORK/odd.bin"
expect_usage "write without -i" -- "$SIM" --disk "$WORK/disk.img" write 0
expect_usage "write of a missing file" -- "$SIM" --disk "$WORK/disk.img" write 0 -i "$WORK/none.bin"
expect_same "refused writes: the image unchanged" "$WORK/before.img" "$WORK/disk.img"

# An optical disc takes it; a CD-ROM refuses and its ISO stays as it was.
random "$WORK/mo.img" $((64 * 512))
cp "$WORK/mo.img" "$WORK/before.img"
expect_status 0 "optical write" -- "$SIM" --optical "$WORK/mo.img" write 1 -i "$WORK/four.bin"
expect_written "optical write" "$WORK/mo.img" "$WORK/before.img" "$WORK/four.bin" 1 512
random "$WORK/cd.iso" $((16 * 2048))
cp "$WORK/cd.iso" "$WORK/before.iso"
expect_status 1 "CD-ROM write" -- "$SIM" --cdrom "$WORK/cd.iso" write 0 -i "$WORK/four.bin"
expect_line "CD-ROM write" '^Write\(10\): SRB_STATUS_ERROR, SCSI status CHECK CONDITION \(0x02\), 2048 bytes$'
expect_line "CD-ROM write" '^  sense: Illegal Request \(key 5\)'
expect_same "CD-ROM write: the ISO unchanged" "$WORK/before.iso" "$WORK/cd.iso"

# A tape: at its beginning, the file is the tape; after two records, those two stay.
random "$WORK/three.bin" $((3 * 512))
tape make "$WORK/t.tape" 0 1 2 FM 16 17
for build in win9x win2000; do
  cp "$WORK/t.tape" "$WORK/t$build.tape"
  expect_status 0 "tape write 0 $build" -- "$SIM" --build $build --tape "$WORK/t$build.tape" write 0 -i "$WORK/three.bin"
  [ "$(cat "$WORK/out")" = "wrote 3 tape blocks at tape block 0" ] ||
    fail "tape write 0 $build: printed $(cat "$WORK/out")"
  [ "$(tape layout "$WORK/t$build.tape")" = "512B 512B 512B" ] ||
    fail "tape write 0 $build: the tape holds $(tape layout "$WORK/t$build.tape")"
  tape data "$WORK/t$build.tape" 0 3 >"$WORK/back.bin"
  expect_same "tape write 0 $build: the records" "$WORK/three.bin" "$WORK/back.bin"
done
expect_status 0 "tape write 2" -- "$SIM" --json --tape "$WORK/t.tape" write 2 -i "$WORK/three.bin"
[ "$(tape layout "$WORK/t.tape")" = "0 1 512B 512B 512B" ] ||
  fail "tape write 2: the tape holds $(tape layout "$WORK/t.tape")"
tape data "$WORK/t.tape" 2 3 >"$WORK/back.bin"
expect_same "tape write 2: the records" "$WORK/three.bin" "$WORK/back.bin"
expect_json "tape write 2" '
w = d["write"]
assert (w["tape_block"], w["blocks"], w["ok"]) == (2, 3, True), w
'
expect_usage_says "tape write of part of a record" "input $WORK/odd.bin: 1000 bytes is not a whole number of 512-byte tape blocks" -- "$SIM" --tape "$WORK/t.tape" write 0 -i "$WORK/odd.bin"

# -i - takes the data from standard input.
random "$WORK/stdin.img" 1032192
random "$WORK/two.bin" 1024
"$SIM" --disk "$WORK/stdin.img" write 0x10 -i - <"$WORK/two.bin" >"$WORK/out" 2>"$WORK/err" ||
  fail "write -i -: exit status $? ($(cat "$WORK/err"))"
expect_line "write -i -" '^wrote 2 blocks at LBA 16$'
blocks "$WORK/stdin.img" 512 16 2 >"$WORK/got.bin"
expect_same "write -i -: the blocks" "$WORK/two.bin" "$WORK/got.bin"
