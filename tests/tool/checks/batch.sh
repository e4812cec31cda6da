# batch: several commands on one adapter and device; a tape keeps its position between them, so
# write, write-filemarks, rewind and read act as a session on a real drive.

random "$WORK/two.bin" 1024
random "$WORK/one.bin" 512
expect_status 0 "tape session" -- "$SIM" --tape "$WORK/t.tape" --create batch \
  "write 0 -i $WORK/two.bin" "write-filemarks" "write 0 -i $WORK/one.bin" "write-filemarks" \
  "rewind" "read 0 2 -o $WORK/back.bin"
[ "$(tape layout "$WORK/t.tape")" = "512B 512B FM 512B FM" ] || fail "tape session: the tape holds $(tape layout "$WORK/t.tape")"
expect_same "tape session: read after rewind" "$WORK/two.bin" "$WORK/back.bin"
expect_line "tape session" '^> write-filemarks$'
expect_line "tape session" '^REWIND: SRB_STATUS_SUCCESS, SCSI status GOOD \(0x00\)$'

# From a script file, one command a line, with comments; JSON has a result per step.
printf '%s\n' "# a disk session" "write 5 -i $WORK/two.bin" "" "read 5 2 -o $WORK/disk.back" "verify 0 8" >"$WORK/script"
random "$WORK/disk.img" 516096
expect_status 0 "script" -- "$SIM" --json --disk "$WORK/disk.img" batch -f "$WORK/script"
expect_json "script" '
assert [s["command"] for s in d["steps"]] == ["write", "read", "verify"], d["steps"]
assert all(s["exit_status"] == 0 for s in d["steps"]) and d["exit_status"] == 0, d'
expect_same "script: read back" "$WORK/two.bin" "$WORK/disk.back"

# A bad line is refused before any command runs; a failing command stops the batch.
cp "$WORK/disk.img" "$WORK/before.img"
expect_usage "bad line" -- "$SIM" --disk "$WORK/disk.img" batch "write 0 -i $WORK/one.bin" "frobnicate 1"
expect_err "bad line" 'batch: "frobnicate 1": '
expect_usage "output is the image" -- "$SIM" --disk "$WORK/disk.img" batch "write 0 -i $WORK/one.bin" "dump -o $WORK/disk.img"
expect_usage_says "--read-only" "batch: \"write 0 -i $WORK/one.bin\": write writes the medium, and --read-only was given" -- \
  "$SIM" --read-only --disk "$WORK/disk.img" batch "write 0 -i $WORK/one.bin"
expect_same "refused batches: the image unchanged" "$WORK/before.img" "$WORK/disk.img"
expect_usage_says "no commands" "batch: no commands" -- "$SIM" --disk "$WORK/disk.img" batch "# nothing"
