# space: SPACE over records or filemarks, forwards or backwards from the tape's beginning. The
# tape itself does not change.

tape make "$WORK/t.tape" 0 1 2 FM 16 17
cp "$WORK/t.tape" "$WORK/before.tape"

# arguments | exit status | CDB | the sense a refusal gives
while IFS='|' read -r arguments status cdb sense; do
  # shellcheck disable=SC2086
  expect_status "$status" "space $arguments" -- "$SIM" --json --tape "$WORK/t.tape" space $arguments
  expect_json "space $arguments" '
(r,) = d["requests"]
assert r["cdb"] == argv[0], r
assert (r["srb_status_name"] == "SRB_STATUS_SUCCESS") == (argv[1] == "0"), r
assert r.get("sense", {}).get("text", "") == argv[2], r
' "$cdb" "$status" "$sense"
done <<'EOF_CASES'
2|0|11 00 00 00 02 00|
3|0|11 00 00 00 03 00|
4|1|11 00 00 00 04 00|FILEMARK DETECTED
--filemarks 1|0|11 01 00 00 01 00|
--filemarks 2|1|11 01 00 00 02 00|END-OF-DATA DETECTED
-1|1|11 00 FF FF FF 00|BEGINNING-OF-PARTITION/MEDIUM DETECTED
EOF_CASES
expect_same "space: the tape unchanged" "$WORK/before.tape" "$WORK/t.tape"

expect_status 0 "space, text" -- "$SIM" --tape "$WORK/t.tape" space 2
[ "$(cat "$WORK/out")" = "Space(6): SRB_STATUS_SUCCESS, SCSI status GOOD (0x00)" ] ||
  fail "space, text: printed $(cat "$WORK/out")"
# The tape is still moving when the refusal comes: its sense is asked for until it is ready.
expect_status 1 "space over a filemark, text" -- "$SIM" --tape "$WORK/t.tape" space 4
expect_line "space over a filemark, text" '^  sense: No Sense \(key 0\), ASC/ASCQ 00/01 Filemark detected \(from REQUEST SENSE\)$'
expect_usage_says "space 2^23" "space: N must fit 24 bits" -- "$SIM" --tape "$WORK/t.tape" space 8388608
expect_usage_says "space -2^23-1" "space: N must fit 24 bits" -- "$SIM" --tape "$WORK/t.tape" space -- -8388609
expect_usage "space without N" -- "$SIM" --tape "$WORK/t.tape" space
expect_usage_says "space on a disk" "space runs on a tape" -- "$SIM" space 1
