# read: COUNT blocks at LBA, into a file or as a hex dump; on a tape, COUNT records after LBA
# records. Each must be the medium's own bytes.

random "$WORK/disk.img" 516096  # one cylinder of 16 x 63 sectors
random "$WORK/odd.iso" $((64 * 2048))

expect_status 0 "read -o" -- "$SIM" --disk "$WORK/disk.img" read 3 4 -o "$WORK/four.bin"
expect_line "read -o" "^read 4 blocks of 512 bytes at LBA 3 into $WORK/four.bin\$"
blocks "$WORK/disk.img" 512 3 4 >"$WORK/want.bin"
expect_same "read -o: blocks 3-6" "$WORK/want.bin" "$WORK/four.bin"
# More than one request's worth.
expect_status 0 "read 300" -- "$SIM" --disk "$WORK/disk.img" --json read 700 300 -o "$WORK/many.bin"
blocks "$WORK/disk.img" 512 700 300 >"$WORK/want.bin"
expect_same "read 300: blocks 700-999" "$WORK/want.bin" "$WORK/many.bin"
expect_json "read 300" '
r = d["read"]
assert (r["lba"], r["blocks"], r["block_length"], r["bytes"], r["ok"]) == (700, 300, 512, 153600, True), r
assert "requests" not in d, d
'

# A removable disk on an image opened read-only reports its medium write-protected; that does
# not keep the medium from being read, in either build.
for build in win9x win2000; do
  expect_status 0 "read removable $build" -- "$SIM" --build $build --removable \
    --disk "$WORK/disk.img" read 3 4 -o "$WORK/four.bin"
  blocks "$WORK/disk.img" 512 3 4 >"$WORK/want.bin"
  expect_same "read removable $build: blocks 3-6" "$WORK/want.bin" "$WORK/four.bin"
done

# Without -o: a hex dump at the blocks' offsets on the medium.
expect_status 0 "read as a dump" -- "$SIM" --disk "$WORK/disk.img" read 3 1
"$PYTHON" -c '
import sys
data = open(sys.argv[1], "rb").read()[3 * 512:4 * 512]
for at in range(0, 512, 16):
    row = data[at:at + 16]
    hexes = " ".join("%02x" % b for b in row[:8]) + "  " + " ".join("%02x" % b for b in row[8:])
    text = "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in row)
    print("%08x  %s  |%s|" % (3 * 512 + at, hexes, text))
print("%08x" % (4 * 512))  # the end offset, as hexdump -C closes
' "$WORK/disk.img" >"$WORK/want.txt"
expect_same "read as a dump" "$WORK/want.txt" "$WORK/out"

# Past the end: refused before any block is read, as write is.
expect_usage_says "read past the end" "read: 1 block at LBA 70000 runs past the medium's 65520 blocks" -- "$SIM" read 70000 1
expect_usage_says "read past the end of a CD" "read: 2 blocks at LBA 63 run past the medium's 64 blocks" -- "$SIM" --cdrom "$WORK/odd.iso" read 63 2
expect_usage "read past the end -o" -- "$SIM" read 65519 2 -o "$WORK/past.bin"
[ ! -e "$WORK/past.bin" ] || fail "read past the end -o: the output was created"
expect_status 0 "read of the last block" -- "$SIM" --cdrom "$WORK/odd.iso" read 63 1 -o "$WORK/last.bin"

# Disk integrity: the sector a request names, on a CHS-only disk in both builds (sparse; only
# the sectors read hold data).
truncate -s $((1000 * 7 * 53 * 512)) "$WORK/chs.img"
random "$WORK/head.bin" $((54 * 512))
dd if="$WORK/head.bin" of="$WORK/chs.img" conv=notrunc 2>/dev/null
for build in win9x win2000; do
  CHS="--build $build --disk $WORK/chs.img --removable --no-lba --geometry 1000,7,53"
  # shellcheck disable=SC2086
  expect_status 0 "read 53 $build" -- "$SIM" $CHS read 53 1 -o "$WORK/s53.bin"
  dd if="$WORK/chs.img" bs=512 skip=53 count=1 2>/dev/null | cmp -s - "$WORK/s53.bin" ||
    fail "read 53 $build: not sector 53"
done

# Each DRQ type reads the disc alike.
for drq in fast slow interrupt; do
  rm -f "$WORK/drq.bin"
  expect_status 0 "read --drq $drq" -- "$SIM" --cdrom "$WORK/odd.iso" --drq $drq read 5 3 -o "$WORK/drq.bin"
  dd if="$WORK/odd.iso" bs=2048 skip=5 count=3 2>/dev/null | cmp -s - "$WORK/drq.bin" ||
    fail "read --drq $drq: not blocks 5-7"
done

# A tape: records from its beginning, or after spacing over LBA of them; a filemark ends the
# read early.
tape make "$WORK/t.tape" 0 1 2 FM 16 17
for build in win9x win2000; do
  expect_status 0 "tape read 0 3 $build" -- "$SIM" --build $build --tape "$WORK/t.tape" read 0 3 -o "$WORK/r.bin"
  tape data "$WORK/t.tape" 0 3 >"$WORK/want.bin"
  expect_same "tape read 0 3 $build" "$WORK/want.bin" "$WORK/r.bin"
done
expect_status 0 "tape read 1 2" -- "$SIM" --tape "$WORK/t.tape" read 1 2 -o "$WORK/r.bin"
[ "$(cat "$WORK/out")" = "read 2 tape blocks at tape block 1 into $WORK/r.bin" ] ||
  fail "tape read 1 2: printed $(cat "$WORK/out")"
tape data "$WORK/t.tape" 1 2 >"$WORK/want.bin"
expect_same "tape read 1 2" "$WORK/want.bin" "$WORK/r.bin"
expect_status 0 "tape read 1 2 --json" -- "$SIM" --json --tape "$WORK/t.tape" read 1 2 -o "$WORK/r.bin"
expect_json "tape read 1 2 --json" '
r = d["read"]
assert (r["tape_block"], r["blocks"], r["block_length"], r["ok"]) == (1, 2, 512, True), r
'
expect_status 1 "tape read over a filemark" -- "$SIM" --tape "$WORK/t.tape" read 2 3 -o "$WORK/r.bin"
expect_err "tape read over a filemark" "brivane-sim: filemark after 1 of 3 blocks"
expect_no_line "tape read over a filemark" '^Space'
expect_no_line "tape read over a filemark" '^read '
expect_line "tape read over a filemark" '^Read\(6\): SRB_STATUS_ERROR, SCSI status CHECK CONDITION \(0x02\), 1536 bytes$'
expect_line "tape read over a filemark" '^  sense: No Sense \(key 0\), ASC/ASCQ 00/01 Filemark detected \(from REQUEST SENSE\)$'
tape data "$WORK/t.tape" 2 1 >"$WORK/want.bin"
expect_same "tape read over a filemark: the record before it" "$WORK/want.bin" "$WORK/r.bin"

expect_usage_says "read 0 blocks" "read: COUNT must be at least 1" -- "$SIM" read 0 0
expect_usage "read into an unwritable file" -- "$SIM" read 0 1 -o "$WORK/none/x.bin"
expect_usage "read without COUNT" -- "$SIM" read 0

# A tape shorter than LBA: the SPACE that stands in for the address fails, and says why.
expect_status 1 "tape read past the records" -- "$SIM" --tape "$WORK/t.tape" read 9 1
expect_line "tape read past the records" '^Space\(6\): SRB_STATUS_ERROR, SCSI status CHECK CONDITION \(0x02\)$'
expect_line "tape read past the records" '^  sense: No Sense \(key 0\), ASC/ASCQ 00/01 Filemark detected \(from REQUEST SENSE\)$'

# A disk that runs another translation from power-on than the geometry it reports (54 sectors and
# 7 heads, addressed as 63 x 16 from power-on): every sector read is the one named, in both
# builds, across track, head and cylinder boundaries.
random "$WORK/skip.img" $((100 * 7 * 54 * 512))
for build in win9x win2000; do
  for lba in 0 62 63 1007 1008 37799; do
    expect_status 0 "power-on translation $build $lba" -- "$SIM" --build $build --disk "$WORK/skip.img" \
      --geometry 100,7,54 --power-on-translation 16,63 read $lba 1 -o "$WORK/one.bin"
    blocks "$WORK/skip.img" 512 $lba 1 >"$WORK/want.bin"
    expect_same "power-on translation $build $lba" "$WORK/want.bin" "$WORK/one.bin"
  done
done
# The last of those sectors lies past what the build's READ CAPACITY reports: read, with a warning.
expect_status 0 "read past READ CAPACITY" -- "$SIM" --disk "$WORK/skip.img" --geometry 100,7,54 read 37799 1 -o "$WORK/one.bin"
expect_err "read past READ CAPACITY" "brivane-sim: warning: read: LBA 37296 and up lie past the 37296 blocks READ CAPACITY reports, though on the device"
expect_usage "power-on translation on a CD" -- "$SIM" --cdrom "$WORK/odd.iso" --power-on-translation 16,63 read 0 1

# Repeated lines collapse to "*" as hexdump -C shows them, across requests, with the end offset
# when the data ends in such a run.
printf 'ABCDEFGHIJKLMNOP' >"$WORK/line.bin"
head -c $((300 * 512 - 16)) /dev/zero >>"$WORK/line.bin"
expect_status 0 "write for the collapsed dump" -- "$SIM" --disk "$WORK/skip.img" write 0 -i "$WORK/line.bin"
expect_status 0 "collapsed dump" -- "$SIM" --disk "$WORK/skip.img" read 0 300
printf '%s\n' "00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|" \
  "00000010  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|" "*" "00025800" >"$WORK/want.txt"
expect_same "collapsed dump" "$WORK/want.txt" "$WORK/out"
expect_status 0 "read of 1 block" -- "$SIM" --disk "$WORK/skip.img" read 0 1 -o "$WORK/one.bin"
[ "$(cat "$WORK/out")" = "read 1 block of 512 bytes at LBA 0 into $WORK/one.bin" ] || fail "read of 1 block: printed $(cat "$WORK/out")"
