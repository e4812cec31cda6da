# read-cd: READ CD of COUNT sectors at LBA, the user data or the whole 2352-byte sector.

random "$WORK/cd.iso" $((64 * 2048))

for build in win9x win2000; do
  expect_status 0 "read-cd $build" -- "$SIM" --build $build --cdrom "$WORK/cd.iso" read-cd 5 40 -o "$WORK/user.bin"
  blocks "$WORK/cd.iso" 2048 5 40 >"$WORK/want.bin"
  expect_same "read-cd $build: sectors 5-44" "$WORK/want.bin" "$WORK/user.bin"
  [ "$(cat "$WORK/out")" = "read 40 sectors of 2048 bytes at LBA 5 into $WORK/user.bin" ] ||
    fail "read-cd $build: printed $(cat "$WORK/out")"
done

# A whole sector: sync pattern, header (minute, second and frame of LBA 5 + 150, mode 1), the
# user data, then the error codes.
expect_status 0 "read-cd --raw" -- "$SIM" --cdrom "$WORK/cd.iso" read-cd 5 1 --raw -o "$WORK/raw.bin"
"$PYTHON" -c '
import sys
raw, iso = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
assert len(raw) == 2352, len(raw)
assert raw[:16] == bytes.fromhex("00ffffffffffffffffffff0000020501"), raw[:16].hex()
assert raw[16:2064] == iso[5 * 2048:6 * 2048], "user data differ"
' "$WORK/raw.bin" "$WORK/cd.iso" || fail "read-cd --raw: not sector 5 whole"

expect_status 0 "read-cd as a dump" -- "$SIM" --cdrom "$WORK/cd.iso" read-cd 5 1
[ "$(wc -l <"$WORK/out")" -eq 129 ] || fail "read-cd as a dump: not 128 lines of 16 bytes and the end offset"
[ "$(tail -1 "$WORK/out")" = "00000800" ] || fail "read-cd as a dump: ends $(tail -1 "$WORK/out"), not at 00000800"
first=$(blocks "$WORK/cd.iso" 2048 5 1 | head -c 8 | od -An -tx1 | tr -s ' ')
expect_line "read-cd as a dump" "^00000000 $first "

expect_status 0 "read-cd --json" -- "$SIM" --json --cdrom "$WORK/cd.iso" read-cd 0 2 --raw -o "$WORK/raw.bin"
expect_json "read-cd --json" '
r = d["read_cd"]
assert (r["lba"], r["sectors"], r["sector_bytes"], r["bytes"], r["ok"]) == (0, 2, 2352, 4704, True), r
assert r["file"] == argv[0], r
' "$WORK/raw.bin"

expect_status 1 "read-cd past the end" -- "$SIM" --cdrom "$WORK/cd.iso" read-cd 70 1
expect_line "read-cd past the end" '^Read CD: SRB_STATUS_ERROR, SCSI status CHECK CONDITION \(0x02\), 2048 bytes$'
expect_line "read-cd past the end" 'ASC/ASCQ 21/00 Logical block address out of range'
expect_usage_says "read-cd 0 sectors" "read-cd: COUNT must be at least 1" -- "$SIM" --cdrom "$WORK/cd.iso" read-cd 0 0
random "$WORK/mo.img" $((16 * 512))
expect_usage_says "read-cd on a disk" "read-cd runs on a CD-ROM" -- "$SIM" read-cd 0 1
expect_usage_says "read-cd on an optical disc" "read-cd runs on a CD-ROM" -- "$SIM" --optical "$WORK/mo.img" read-cd 0 1
