# demo: the embedded default end to end; every step passes and the summary is there. On a disk
# image it leaves the image as it was.

for build in win9x win2000; do
  expect_status 0 "demo $build" -- "$SIM" --build $build demo
  expect_line "demo $build" "^brivane-sim demo: $build build \\(brivane(w2)?\\) on the embedded disk\$"
  expect_line "demo $build" '^discovery: fixed disk "BRIVANE SIM DISK", 65/16/63, TRANSFER_PIO32 ok$'
  expect_line "demo $build" '^READ CAPACITY: 65520 blocks of 512 bytes +ok$'
  expect_line "demo $build" '^read back equals written, byte for byte +ok$'
  expect_line "demo $build" '^port driver checks +ok$'
  expect_line "demo $build" '^summary: 9 requests, [0-9]+ interrupts, [0-9]+ port accesses, [0-9.]+ ms virtual time$'
  expect_no_line "demo $build" 'FAILED'
  grep -q "demo passed" "$WORK/out" || fail "demo $build did not pass"
done

expect_status 0 "demo --json" -- "$SIM" --json --args "pio nomult" demo
expect_json "demo --json" '
steps = d["steps"]
assert len(steps) == 8 and all(s["ok"] for s in steps), steps
assert steps[3]["step"] == "WRITE(10): 261 blocks at LBA 1000", steps[3]
s = d["summary"]
assert s["requests"] == 9 and s["virtual_time_us"] == s["virtual_time_ns"] // 1000, s
assert d["problems"] == [] and d["exit_status"] == 0, d
'

# On a disk image it writes, reads back and verifies its pattern through the driver, its writes
# kept in memory over the image: the file is never written.
random "$WORK/disk.img" 1032192  # 2016 blocks
cp "$WORK/disk.img" "$WORK/before.img"
touch -d "2001-01-01 00:00:00" "$WORK/disk.img"
expect_status 0 "demo on a disk image" -- "$SIM" --disk "$WORK/disk.img" demo
expect_line "demo on a disk image" '^brivane-sim demo: win9x build \(brivane\) on the disk$'
expect_line "demo on a disk image" '^WRITE\(10\): 261 blocks at LBA 1000 +ok$'
expect_line "demo on a disk image" '^read back equals written, byte for byte +ok$'
grep -q "demo passed" "$WORK/out" || fail "demo on a disk image did not pass"
expect_same "demo on a disk image: the image unchanged" "$WORK/before.img" "$WORK/disk.img"
[ "$(date -r "$WORK/disk.img" +%Y)" = 2001 ] || fail "demo on a disk image: the image file was written"
# In a batch the other lines may write the image, so demo on an image runs alone.
expect_usage_says "batch demo on a disk image" \
  "batch: \"demo\": demo on an image runs alone, keeping its writes in memory" -- \
  "$SIM" --disk "$WORK/disk.img" batch tur demo
expect_same "batch demo on a disk image: the image unchanged" "$WORK/before.img" "$WORK/disk.img"

random "$WORK/cd.iso" $((16 * 2048))
expect_usage_says "demo on a CD-ROM" "demo runs on a disk" -- "$SIM" --cdrom "$WORK/cd.iso" demo

# make demo builds only the program it runs (make -n prints the commands without running them).
if command -v make >/dev/null 2>&1 && [ -f "$HERE/../../Makefile" ]; then
  make -s -n -C "$HERE/../.." demo BUILD="$WORK/build" >"$WORK/out" 2>"$WORK/err" ||
    fail "make -n demo: $(head -c 300 "$WORK/err")"
  expect_line "make demo builds the program" "^cmake --build $WORK/build --target brivane-sim "
  grep "^cmake --build" "$WORK/out" | grep -qv -- "--target brivane-sim" &&
    fail "make demo builds more than the program: $(cat "$WORK/out")"
  expect_line "make demo runs it" "^$WORK/build/bin/brivane-sim demo$"
fi
