# capacity: READ CAPACITY as the driver answers it for each device and build.

random "$WORK/cd.iso" $((64 * 2048))
random "$WORK/mo.img" $((64 * 512))
tape make "$WORK/t.tape" 0 FM
# A disk with CHS geometry only: sparse, as only its size counts.
truncate -s $((1000 * 7 * 53 * 512)) "$WORK/chs.img"

# options | the capacity line (a regular expression), the last LBA and block length in hex too as
# sg_readcap gives them
while IFS='|' read -r options line; do
  eval "set -- $options"
  expect_status 0 "capacity $options" -- "$SIM" "$@" capacity
  expect_line "capacity $options" '^Read capacity\(10\): SRB_STATUS_SUCCESS, SCSI status GOOD \(0x00\), 8 bytes$'
  expect_line "capacity $options" "^$line\$"
done <<'EOF_CASES'
|last LBA 65519 \(0xffef\), 65520 blocks of 512 \(0x200\) bytes, 33546240 bytes
--build win2000|last LBA 65519 \(0xffef\), 65520 blocks of 512 \(0x200\) bytes, 33546240 bytes
--disk "$WORK/chs.img" --removable --no-lba --geometry 1000,7,53|last LBA 370551 \(0x5a777\), 370552 blocks of 512 \(0x200\) bytes, 189722624 bytes
--build win2000 --disk "$WORK/chs.img" --removable --no-lba --geometry 1000,7,53|last LBA 370551 \(0x5a777\), 370552 blocks of 512 \(0x200\) bytes, 189722624 bytes
--optical "$WORK/mo.img"|last LBA 63 \(0x3f\), 64 blocks of 512 \(0x200\) bytes, 32768 bytes
--cdrom "$WORK/cd.iso"|last LBA 63 \(0x3f\), 64 blocks of 2048 \(0x800\) bytes, 131072 bytes
--build win2000 --cdrom "$WORK/cd.iso"|last LBA 2147483647 \(0x7fffffff\), 2147483648 blocks of 2048 \(0x800\) bytes, 4398046511104 bytes
EOF_CASES

expect_status 0 "capacity --json" -- "$SIM" --json --optical "$WORK/mo.img" capacity
expect_json "capacity --json" '
assert d["capacity"] == {"last_lba": 63, "blocks": 64, "block_length": 512, "bytes": 32768}, d
assert d["requests"][0]["cdb"] == "25 00 00 00 00 00 00 00 00 00", d["requests"]
'

# A tape has no capacity to read.
expect_status 1 "capacity of a tape" -- "$SIM" --tape "$WORK/t.tape" capacity
expect_line "capacity of a tape" '^Read capacity\(10\): SRB_STATUS_ERROR, SCSI status CHECK CONDITION \(0x02\)'
expect_line "capacity of a tape" '^  sense: Illegal Request \(key 5\), ASC/ASCQ 20/00 Invalid command operation code \(from REQUEST SENSE\)$'
expect_no_line "capacity of a tape" '^last LBA'
