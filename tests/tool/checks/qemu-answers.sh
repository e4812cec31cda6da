# --qemu-answers: the devices answer as QEMU's IDE disk and CD-ROM do where they differ from the
# models, and the driver's outcome for the host stays an error where it must.

random "$WORK/disk.img" $((8 * 16 * 63 * 512))
random "$WORK/cd.iso" $((16 * 2048))
past="28 00 00 00 1F 80 00 00 01 00"  # LBA 8064, the sector after the disk's last

for build in win9x win2000; do
  expect_status 1 "$build: read past the end" -- "$SIM" --build $build --args noint \
    --disk "$WORK/disk.img" scsi "$past" --in 512
  expect_line "$build: read past the end" '^Read\(10\): SRB_STATUS_ERROR \| AUTOSENSE_VALID'
  expect_status 1 "$build: read past the end, ABRT" -- "$SIM" --build $build --args noint \
    --qemu-answers --disk "$WORK/disk.img" scsi "$past" --in 512
  expect_line "$build: read past the end, ABRT" '^Read\(10\): SRB_STATUS_ABORTED'

  # The drive has no page 0Dh; the capabilities page still comes back converted.
  expect_status 1 "$build: page 0Dh" -- "$SIM" --build $build --qemu-answers \
    --cdrom "$WORK/cd.iso" mode-sense --six 0x0D
  expect_line "$build: page 0Dh" '24/00 Invalid field in cdb'
  expect_status 0 "$build: page 2Ah" -- "$SIM" --build $build --qemu-answers \
    --cdrom "$WORK/cd.iso" mode-sense --six 0x2A
  expect_line "$build: page 2Ah" '^Mode sense\(6\): SRB_STATUS_(SUCCESS|DATA_OVERRUN)'
  expect_line "$build: page 2Ah" 'page 0x2A'

  # Ready from power-on: the first status the driver reads is 50h.
  expect_status 0 "$build: ready at power-on" -- "$SIM" --build $build --qemu-answers \
    --cdrom "$WORK/cd.iso" info --trace -
  grep -m1 'alternate status' "$WORK/out" | grep -q '= 0x50' ||
    fail "$build: the first alternate status is not 0x50"
done
