# restore: FILE over the medium from block 0; the image holds the file afterwards and reads back
# as it through dump, across builds and data-port modes. A tape gets the file and a filemark.

# 2 cylinders of 16 x 63 sectors, created sparse.
random "$WORK/src.img" 1032192
expect_status 0 "create" -- "$SIM" --disk "$WORK/disk.img" --create --geometry 2,16,63 info
for run in "win9x|" "win2000|noint poll0" "win9x|pio nomult"; do
  build=${run%%|*}
  args=${run#*|}
  rm -f "$WORK/out.img"
  expect_status 0 "restore $run" -- "$SIM" --build "$build" --args "$args" \
    --disk "$WORK/disk.img" restore -i "$WORK/src.img"
  expect_same "restore $run: the image" "$WORK/src.img" "$WORK/disk.img"
  expect_status 0 "dump $run" -- "$SIM" --build "$build" --args "$args" \
    --disk "$WORK/disk.img" dump -o "$WORK/out.img"
  cmp -s "$WORK/src.img" "$WORK/out.img" || fail "round trip $run: dump differs from the source"
  dd if=/dev/zero of="$WORK/disk.img" bs=516096 count=2 conv=notrunc 2>/dev/null
done
# Through the memory window, with the socket timing shortened.
expect_status 0 "window restore" -- "$SIM" --window --socket 0 --args "mmio fast mmspd=2" \
  --disk "$WORK/disk.img" restore -i "$WORK/src.img"
[ "$(cat "$WORK/out")" = "restored 2016 blocks of 512 bytes from $WORK/src.img" ] ||
  fail "window restore: printed $(cat "$WORK/out")"
rm -f "$WORK/out.img"
expect_status 0 "window dump" -- "$SIM" --window --args "mmio" --disk "$WORK/disk.img" dump -o "$WORK/out.img"
cmp -s "$WORK/src.img" "$WORK/out.img" || fail "window round trip differs"

# A shorter file replaces the first blocks only.
random "$WORK/four.bin" $((4 * 512))
expect_status 0 "restore of 4 blocks" -- "$SIM" --json --disk "$WORK/disk.img" restore -i "$WORK/four.bin"
blocks "$WORK/disk.img" 512 0 4 >"$WORK/head.bin"
expect_same "restore of 4 blocks: blocks 0-3" "$WORK/four.bin" "$WORK/head.bin"
blocks "$WORK/disk.img" 512 4 2012 >"$WORK/rest.bin"
blocks "$WORK/src.img" 512 4 2012 >"$WORK/want.bin"
expect_same "restore of 4 blocks: the rest" "$WORK/want.bin" "$WORK/rest.bin"
expect_json "restore of 4 blocks" '
assert d["restore"] == {"blocks": 4, "block_length": 512, "file": argv[0], "ok": True}, d["restore"]
' "$WORK/four.bin"

random "$WORK/mo.img" $((64 * 512))
expect_status 0 "optical restore" -- "$SIM" --optical "$WORK/mo.img" restore -i "$WORK/four.bin"
blocks "$WORK/mo.img" 512 0 4 >"$WORK/head.bin"
expect_same "optical restore" "$WORK/four.bin" "$WORK/head.bin"

# A tape: the records and a filemark, whatever it held before.
random "$WORK/three.bin" $((3 * 512))
tape make "$WORK/t.tape" 0 1 2 3 4 FM 16
expect_status 0 "tape restore" -- "$SIM" --tape "$WORK/t.tape" restore -i "$WORK/three.bin"
[ "$(cat "$WORK/out")" = "restored 3 tape blocks and a filemark from $WORK/three.bin" ] ||
  fail "tape restore: printed $(cat "$WORK/out")"
[ "$(tape layout "$WORK/t.tape")" = "512B 512B 512B FM" ] || fail "tape restore: the tape holds $(tape layout "$WORK/t.tape")"
tape data "$WORK/t.tape" 0 3 >"$WORK/back.bin"
expect_same "tape restore: the records" "$WORK/three.bin" "$WORK/back.bin"

# Refused before anything is written.
cp "$WORK/mo.img" "$WORK/before.img"
expect_usage_says "restore too large" "input $WORK/src.img: 2016 blocks do not fit the medium's 64" -- "$SIM" --optical "$WORK/mo.img" restore -i "$WORK/src.img"
random "$WORK/odd.bin" 1000
expect_usage "restore of part of a block" -- "$SIM" --optical "$WORK/mo.img" restore -i "$WORK/odd.bin"
expect_same "refused restores: the disc unchanged" "$WORK/before.img" "$WORK/mo.img"
expect_usage "unreadable restore input" -- "$SIM" restore -i "$WORK/none.bin"
