# dump: the whole medium into FILE, equal to the image it reads; a tape's first file.

random "$WORK/disk.img" 516096  # one cylinder: 1008 blocks
for build in win9x win2000; do
  expect_status 0 "disk dump $build" -- "$SIM" --build $build --disk "$WORK/disk.img" dump -o "$WORK/out.img"
  [ "$(cat "$WORK/out")" = "dumped 1008 blocks of 512 bytes into $WORK/out.img" ] ||
    fail "disk dump $build: printed $(cat "$WORK/out")"
  expect_same "disk dump $build" "$WORK/disk.img" "$WORK/out.img"
done

# A CD-ROM dumped through the driver equals its ISO, in both builds.
"$PYTHON" -c '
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
expect_line "cdrom dump" "^dumped 200 blocks of 2048 bytes into $WORK/cd.out\$"

random "$WORK/mo.img" $((64 * 512))
expect_status 0 "optical dump" -- "$SIM" --json --optical "$WORK/mo.img" dump -o "$WORK/mo.out"
expect_same "optical dump" "$WORK/mo.img" "$WORK/mo.out"
expect_json "optical dump" '
assert d["dump"] == {"blocks": 64, "block_length": 512, "file": argv[0], "ok": True}, d["dump"]
' "$WORK/mo.out"

# A tape: its records up to the first filemark.
tape make "$WORK/t.tape" 0 1 2 FM 16 17
expect_status 0 "tape dump" -- "$SIM" --tape "$WORK/t.tape" dump -o "$WORK/t.out"
[ "$(cat "$WORK/out")" = "dumped 3 tape blocks into $WORK/t.out" ] || fail "tape dump: printed $(cat "$WORK/out")"
tape data "$WORK/t.tape" 0 3 >"$WORK/want.bin"
expect_same "tape dump" "$WORK/want.bin" "$WORK/t.out"

expect_usage_says "dump into an unwritable file" "output $WORK/none/x: No such file or directory" -- "$SIM" dump -o "$WORK/none/x"
expect_usage "dump without -o" -- "$SIM" dump
