# verify: VERIFY(10) of COUNT blocks at LBA, split to the driver's maximum.

for options in "" "--build win2000"; do
  # shellcheck disable=SC2086
  expect_status 0 "verify 300 $options" -- "$SIM" $options verify 1000 300
  [ "$(cat "$WORK/out")" = "verified 300 blocks at LBA 1000" ] ||
    fail "verify 300 $options: printed $(cat "$WORK/out")"
done
expect_status 0 "verify --json" -- "$SIM" --json verify 65519 1
expect_json "verify --json" '
assert d["verify"] == {"lba": 65519, "blocks": 1, "ok": True}, d
'

# The last sector of a CHS-only disk, in both builds (sparse: nothing in it is read).
truncate -s $((1000 * 7 * 53 * 512)) "$WORK/chs.img"
for build in win9x win2000; do
  CHS="--build $build --disk $WORK/chs.img --removable --no-lba --geometry 1000,7,53"
  # shellcheck disable=SC2086
  expect_status 0 "verify last $build" -- "$SIM" $CHS verify 370551 1
done

random "$WORK/mo.img" $((64 * 512))
expect_status 0 "verify an optical disc" -- "$SIM" --optical "$WORK/mo.img" verify 0 64
expect_line "verify an optical disc" '^verified 64 blocks at LBA 0$'

# Past the end: refused before any request, as write is.
expect_usage_says "verify past the end" "verify: 1 block at LBA 70000 runs past the medium's 65520 blocks" -- "$SIM" verify 70000 1
expect_usage_says "verify across the end" "verify: 8 blocks at LBA 60 run past the medium's 64 blocks" -- "$SIM" --optical "$WORK/mo.img" verify 60 8
expect_usage_says "verify 0 blocks" "verify: COUNT must be at least 1" -- "$SIM" verify 1 0
