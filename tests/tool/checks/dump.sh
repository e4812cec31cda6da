# dump: the whole medium into FILE, equal to the image it reads; a tape's first file.

random "$WORK/disk.img" 516096  # one cylinder: 1008 blocks
for build in win9x win2000; do
  expect_status 0 "disk dump $build" -- "$SIM" --build $build --disk "$WORK/disk.img" dump -o "$WORK/out.img"
  [ "$(cat "$WORK/out")" = "dumped 1008 blocks of 512 bytes into $WORK/out.img" ] ||
    fail "disk dump $build: printed $(cat "$WORK/out")"
  expect_same "disk dump $build" "$WORK/disk.img" "$WORK/out.img"
done
# An output that holds more (or other) bytes is emptied first: it holds the medium and no more,
# as does the trace written over a longer file.
head -c 1000000 /dev/urandom >"$WORK/longer.img"
cp "$WORK/longer.img" "$WORK/longer.trace"
expect_status 0 "dump over a longer file" -- "$SIM" --disk "$WORK/disk.img" --trace "$WORK/longer.trace" dump -o "$WORK/longer.img"
expect_same "dump over a longer file" "$WORK/disk.img" "$WORK/longer.img"
"$SIM" --disk "$WORK/disk.img" --trace "$WORK/fresh.trace" dump -o "$WORK/fresh.img" >/dev/null 2>&1
expect_same "trace over a longer file" "$WORK/fresh.trace" "$WORK/longer.trace"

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
assert d["dump"] == {"blocks": 64, "block_length": 512, "file": argv[0], "synced": False, "ok": True}, d["dump"]
' "$WORK/mo.out"
# --fsync: the data synced to the device before success (as dd conv=fsync); a pipe has nothing
# to sync and is no error.
expect_status 0 "optical dump --fsync" -- "$SIM" --json --optical "$WORK/mo.img" dump --fsync -o "$WORK/mo.out"
expect_same "optical dump --fsync" "$WORK/mo.img" "$WORK/mo.out"
expect_json "optical dump --fsync" 'assert d["dump"]["synced"] is True, d["dump"]'
"$SIM" --optical "$WORK/mo.img" dump --fsync -o - 2>"$WORK/err" | cmp -s - "$WORK/mo.img" || fail "dump --fsync -o - into a pipe: $(cat "$WORK/err")"

# A tape: its records up to the first filemark.
tape make "$WORK/t.tape" 0 1 2 FM 16 17
expect_status 0 "tape dump" -- "$SIM" --tape "$WORK/t.tape" dump -o "$WORK/t.out"
[ "$(cat "$WORK/out")" = "dumped 3 tape blocks into $WORK/t.out" ] || fail "tape dump: printed $(cat "$WORK/out")"
tape data "$WORK/t.tape" 0 3 >"$WORK/want.bin"
expect_same "tape dump" "$WORK/want.bin" "$WORK/t.out"

expect_usage_says "dump into an unwritable file" "output $WORK/none/x: No such file or directory" -- "$SIM" dump -o "$WORK/none/x"
expect_usage "dump without -o" -- "$SIM" dump

# A 64 MiB image is 131072 sectors; its derived geometry (130 x 16 x 63) covers 131040 of them.
# The disk gives the whole image by LBA: the Windows 2000 build dumps all of it, the Windows 9x
# build's capacity rule (the geometry) leaves 32 out, and the dump says so.
truncate -s 64M "$WORK/s64.img"
printf 'LAST' | dd of="$WORK/s64.img" bs=512 seek=131071 conv=notrunc 2>/dev/null
expect_status 0 "64 MiB dump win2000" -- "$SIM" --build win2000 --disk "$WORK/s64.img" dump -o "$WORK/w2.img"
expect_same "64 MiB dump win2000: the whole image" "$WORK/s64.img" "$WORK/w2.img"
[ ! -s "$WORK/err" ] || fail "64 MiB dump win2000: warned: $(cat "$WORK/err")"
expect_status 0 "64 MiB dump win9x" -- "$SIM" --build win9x --disk "$WORK/s64.img" dump -o "$WORK/w9.img"
expect_err "64 MiB dump win9x" "brivane-sim: warning: the driver reports 131040 blocks, the image holds 131072: the last 32 blocks (LBA 131040 and up) are not in the dump"
[ "$(wc -c <"$WORK/w9.img")" -eq $((131040 * 512)) ] || fail "64 MiB dump win9x: $(wc -c <"$WORK/w9.img") bytes"
expect_status 0 "64 MiB restore win2000" -- "$SIM" --build win2000 --disk "$WORK/s64.img" restore -i "$WORK/w2.img"
expect_status 0 "64 MiB info win9x" -- "$SIM" --build win9x --disk "$WORK/s64.img" info
expect_err "64 MiB info win9x" "brivane-sim: warning: the driver reports 131040 blocks, the image holds 131072: the last 32 blocks (LBA 131040 and up) are out of its reach"
expect_status 0 "64 MiB info win2000" -- "$SIM" --build win2000 --disk "$WORK/s64.img" info
[ ! -s "$WORK/err" ] || fail "64 MiB info win2000: warned: $(cat "$WORK/err")"
# A geometry that covers the image reaches all of it in the Windows 9x build too.
expect_status 0 "64 MiB dump win9x --geometry" -- "$SIM" --build win9x --disk "$WORK/s64.img" --geometry 256,16,32 dump -o "$WORK/w9.img"
expect_same "64 MiB dump win9x --geometry: the whole image" "$WORK/s64.img" "$WORK/w9.img"
[ ! -s "$WORK/err" ] || fail "64 MiB dump win9x --geometry: warned: $(cat "$WORK/err")"
# The warnings are in the JSON too, in the words of the line.
expect_status 0 "64 MiB dump win9x --json" -- "$SIM" --json --build win9x --disk "$WORK/s64.img" dump -o "$WORK/w9.img"
expect_json "64 MiB dump win9x --json" '
assert d["warnings"] == ["the driver reports 131040 blocks, the image holds 131072: the last 32 blocks (LBA 131040 and up) are not in the dump"], d
'
# An image of whole blocks and 100 bytes more: the dump holds the whole blocks, and the warning
# names the bytes left out.
head -c $((16 * 512 + 100)) /dev/urandom >"$WORK/partial.img"
partial_warning="image $WORK/partial.img holds 8292 bytes, not a whole number of 512-byte blocks: its last 100 bytes (from byte 8192) are left out"
for command in "dump -o $WORK/p.img" info; do
  # shellcheck disable=SC2086
  expect_status 0 "partial block: $command" -- "$SIM" --json --disk "$WORK/partial.img" --geometry 1,1,16 $command
  expect_err "partial block: $command" "brivane-sim: warning: $partial_warning"
  expect_json "partial block: $command" 'assert argv[0] in d["warnings"], d' "$partial_warning"
done
head -c 8192 "$WORK/partial.img" >"$WORK/whole.img"
expect_same "partial block: dump" "$WORK/p.img" "$WORK/whole.img"

# A tape whose records are not the 512-byte blocks dump reads is refused with the record size it
# found, and leaves no output behind.
for size in 1024 100; do
  "$PYTHON" -c '
import sys
with open(sys.argv[1], "wb") as f:
    for r in (bytes(int(sys.argv[2])), b""):
        f.write(len(r).to_bytes(4, "little") + r)
' "$WORK/rec$size.tape" "$size"
  for build in win9x win2000; do
    rm -f "$WORK/rec.out"
    expect_usage_says "dump of $size-byte records $build" \
      "the tape holds a record of $size bytes; its records are read as 512-byte blocks" -- \
      "$SIM" --build $build --tape "$WORK/rec$size.tape" dump -o "$WORK/rec.out"
    [ ! -e "$WORK/rec.out" ] || fail "dump of $size-byte records $build: left an output"
  done
done
