# The host and device options every command shares, and their usage errors: status 2, one line
# on stderr, nothing run.

# --create makes or grows an image (sparse) to its geometry.
expect_status 0 "create" -- "$SIM" --disk "$WORK/disk.img" --create --geometry 2,16,63 info
[ "$(wc -c <"$WORK/disk.img")" -eq 1032192 ] || fail "create: wrong image size"
expect_usage "missing image" -- "$SIM" --disk "$WORK/none.img" info
head -c 1000 /dev/zero >"$WORK/small.img"
expect_usage "image too small" -- "$SIM" --disk "$WORK/small.img" info
expect_usage "image smaller than its geometry" -- "$SIM" --disk "$WORK/small.img" --geometry 4,16,63 info
expect_status 0 "--create grows it" -- "$SIM" --disk "$WORK/small.img" --geometry 4,16,63 --create info
[ "$(wc -c <"$WORK/small.img")" -eq 2064384 ] || fail "--create: wrong image size"
expect_usage "unknown option" -- "$SIM" --frobnicate

head -c $((16 * 2048)) /dev/urandom >"$WORK/cd.iso"
head -c $((16 * 512)) /dev/urandom >"$WORK/mo.img"
head -c 1000 /dev/urandom >"$WORK/odd.iso"
expect_usage "--drq on a disk" -- "$SIM" --drq slow info
expect_usage "--vendor-page on an optical drive" -- "$SIM" --optical "$WORK/mo.img" --vendor-page info
expect_usage_says "--no-all-pages on a disk" "--no-all-pages applies to a packet device" -- "$SIM" --no-all-pages info
expect_usage_says "--short-recovery-page on an optical drive" "--short-recovery-page applies to a CD-ROM" -- "$SIM" --optical "$WORK/mo.img" --short-recovery-page info
expect_usage_says "--geometry out of range" "--geometry 0,16,63: cylinders 1-65535, heads 1-16, sectors per track 1-255" -- "$SIM" --geometry 0,16,63 info
expect_usage_says "--geometry on a CD-ROM" "--geometry applies to a disk" -- "$SIM" --cdrom "$WORK/cd.iso" --geometry 2,16,63 info
expect_usage_says "--create without an image" "--create needs an image option" -- "$SIM" --create info
expect_usage_says "--create on an ISO" "--create does not apply to an ISO" -- "$SIM" --cdrom "$WORK/cd.iso" --create info
expect_usage "ISO of part of a sector" -- "$SIM" --cdrom "$WORK/odd.iso" info
expect_usage "two devices" -- "$SIM" --disk "$WORK/disk.img" --cdrom "$WORK/cd.iso" info
expect_usage "--lba and --no-lba" -- "$SIM" --lba --no-lba info
expect_usage "unknown build" -- "$SIM" --build win95 info
expect_usage "socket out of range" -- "$SIM" --socket 2 info
expect_usage "unknown command" -- "$SIM" frobnicate
