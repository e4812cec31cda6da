# write-filemarks: WRITE FILEMARKS at the tape's beginning; what followed is gone.

# count | the tape afterwards | CDB
while IFS='|' read -r count layout cdb; do
  tape make "$WORK/t.tape" 0 1 FM 16
  # shellcheck disable=SC2086
  expect_status 0 "write-filemarks $count" -- "$SIM" --json --tape "$WORK/t.tape" write-filemarks $count
  expect_json "write-filemarks $count" '
(r,) = d["requests"]
assert r["cdb"] == argv[0] and r["srb_status_name"] == "SRB_STATUS_SUCCESS", r
' "$cdb"
  [ "$(tape layout "$WORK/t.tape")" = "$layout" ] ||
    fail "write-filemarks $count: the tape holds \"$(tape layout "$WORK/t.tape")\", not \"$layout\""
done <<'EOF_CASES'
|FM|10 00 00 00 01 00
2|FM FM|10 00 00 00 02 00
0|0 1 FM 16|10 00 00 00 00 00
EOF_CASES

expect_status 0 "write-filemarks, text" -- "$SIM" --build win2000 --tape "$WORK/t.tape" write-filemarks
[ "$(cat "$WORK/out")" = "Write filemarks(6): SRB_STATUS_SUCCESS, SCSI status GOOD (0x00)" ] ||
  fail "write-filemarks, text: printed $(cat "$WORK/out")"
# The first file is empty now.
expect_status 0 "dump after write-filemarks" -- "$SIM" --tape "$WORK/t.tape" dump -o "$WORK/first.bin"
[ ! -s "$WORK/first.bin" ] || fail "dump after write-filemarks: the first file holds data"
expect_usage_says "write-filemarks 2^24" "write-filemarks: N must be below 16777216" -- "$SIM" --tape "$WORK/t.tape" write-filemarks 16777216
random "$WORK/mo.img" $((16 * 512))
expect_usage_says "write-filemarks on a disk" "write-filemarks runs on a tape" -- "$SIM" write-filemarks
expect_usage_says "write-filemarks on an optical disc" "write-filemarks runs on a tape" -- "$SIM" --optical "$WORK/mo.img" write-filemarks
