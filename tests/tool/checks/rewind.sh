# rewind: REWIND. The tape keeps its records, and they read back from its beginning.

tape make "$WORK/t.tape" 0 1 2 FM 16
cp "$WORK/t.tape" "$WORK/before.tape"
for build in win9x win2000; do
  expect_status 0 "rewind $build" -- "$SIM" --build $build --tape "$WORK/t.tape" rewind
  [ "$(cat "$WORK/out")" = "Rewind: SRB_STATUS_SUCCESS, SCSI status GOOD (0x00)" ] ||
    fail "rewind $build: printed $(cat "$WORK/out")"
done
expect_same "rewind: the tape unchanged" "$WORK/before.tape" "$WORK/t.tape"
expect_status 0 "rewind --json" -- "$SIM" --json --tape "$WORK/t.tape" rewind
expect_json "rewind --json" '
(r,) = d["requests"]
assert r["cdb"] == "01 00 00 00 00 00" and r["srb_status_name"] == "SRB_STATUS_SUCCESS", r
'
expect_status 0 "records after rewind" -- "$SIM" --tape "$WORK/t.tape" read 0 3 -o "$WORK/back.bin"
tape data "$WORK/t.tape" 0 3 >"$WORK/want.bin"
expect_same "records after rewind" "$WORK/want.bin" "$WORK/back.bin"

# Only a tape rewinds; any other device is a usage error, found before anything runs.
random "$WORK/cd.iso" $((16 * 2048))
expect_usage_says "rewind on a disk" "rewind runs on a tape" -- "$SIM" rewind
expect_usage_says "rewind on a CD-ROM" "rewind runs on a tape" -- "$SIM" --cdrom "$WORK/cd.iso" rewind
