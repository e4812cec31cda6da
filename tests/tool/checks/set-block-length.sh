# set-block-length: MODE SELECT(6) with one block descriptor. The driver keeps a block length
# of 2048 bytes or more for its reads and takes no smaller one.

random "$WORK/cd.iso" $((16 * 2048))
random "$WORK/mo.img" $((16 * 512))
tape make "$WORK/t.tape" 0 FM

for device in "--cdrom $WORK/cd.iso" "--optical $WORK/mo.img" "--tape $WORK/t.tape"; do
  for n in 2048 4096; do
    # shellcheck disable=SC2086
    expect_status 0 "set-block-length $n $device" -- "$SIM" $device set-block-length $n
    expect_line "set-block-length $n $device" '^Mode select\(6\): SRB_STATUS_SUCCESS, SCSI status GOOD \(0x00\), 12 bytes$'
  done
  # shellcheck disable=SC2086
  expect_status 1 "set-block-length 512 $device" -- "$SIM" $device set-block-length 512
  expect_line "set-block-length 512 $device" '^  sense: Illegal Request \(key 5\), ASC/ASCQ 26/00 Invalid field in parameter list$'
done

expect_status 0 "set-block-length --json" -- "$SIM" --json --cdrom "$WORK/cd.iso" set-block-length 4096
expect_json "set-block-length --json" '
(r,) = d["requests"]
assert r["cdb"] == "15 10 00 00 0C 00" and r["direction"] == "out" and r["bytes"] == 12, r
'

expect_usage_says "set-block-length 0" "set-block-length: N must be 1 to 16777215" -- "$SIM" set-block-length 0
expect_usage_says "set-block-length 2^24" "set-block-length: N must be 1 to 16777215" -- "$SIM" set-block-length 16777216
expect_usage "set-block-length without N" -- "$SIM" set-block-length
