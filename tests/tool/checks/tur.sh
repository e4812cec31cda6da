# tur: TEST UNIT READY to each kind of device.

random "$WORK/cd.iso" $((16 * 2048))
random "$WORK/mo.img" $((16 * 512))
tape make "$WORK/t.tape" 0 FM

for options in "" "--build win2000" "--cdrom $WORK/cd.iso" "--optical $WORK/mo.img" "--tape $WORK/t.tape"; do
  # shellcheck disable=SC2086
  expect_status 0 "tur $options" -- "$SIM" $options tur
  [ "$(cat "$WORK/out")" = "Test Unit Ready: SRB_STATUS_SUCCESS, SCSI status GOOD (0x00)" ] ||
    fail "tur $options: printed $(cat "$WORK/out")"
done
expect_status 0 "tur --json" -- "$SIM" --json --cdrom "$WORK/cd.iso" tur
expect_json "tur --json" '
(r,) = d["requests"]
assert r["cdb"] == "00 00 00 00 00 00" and r["scsi_status_name"] == "GOOD" and r["direction"] == "none", r
'
expect_status 1 "tur without a card" -- "$SIM" --no-card tur
expect_err "tur without a card" "the driver found no adapter"
