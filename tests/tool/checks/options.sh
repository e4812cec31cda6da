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
expect_usage_says "--busy-after-status on a disk" "--busy-after-status applies to a packet device" -- "$SIM" --busy-after-status 5 info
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

# --version, and usage when no command is given.
expect_status 0 "--version" -- "$SIM" --version
expect_line "--version" '^brivane-sim [0-9]+\.[0-9]+\.[0-9]+$'
expect_status 2 "no command" -- "$SIM" --args "mult=4"
expect_err "no command" "brivane-sim: a command is needed (the list above)"
expect_err "no command" "Subcommands:"
[ ! -s "$WORK/out" ] || fail "no command: wrote to stdout"

# --json: usage errors are a JSON document too, beside the line on stderr.
expect_status 2 "--json unknown option" -- "$SIM" --json --frobnicate info
expect_json "--json unknown option" 'assert d["exit_status"] == 2 and "--frobnicate" in d["error"], d'
expect_status 2 "--json refused read" -- "$SIM" --json read 70000 1
expect_json "--json refused read" '
assert d == {"error": "read: 1 block at LBA 70000 runs past the medium'"'"'s 65520 blocks", "exit_status": 2}, d'
expect_status 2 "--json no command" -- "$SIM" --json
expect_json "--json no command" 'assert d["exit_status"] == 2, d'

# Options in --args that no build knows: a warning; the run goes on.
expect_status 0 "unknown --args option" -- "$SIM" --args "MULT=4 frob=2 noint" registration
expect_err "unknown --args option" 'brivane-sim: warning: --args: no build knows the option "frob=2"; the driver ignores it'
[ "$(wc -l <"$WORK/err")" -eq 1 ] || fail "unknown --args option: more than the one warning: $(cat "$WORK/err")"
expect_status 0 "known --args options" -- "$SIM" --args "mmio fast mmspd=2 95FDISK" registration
[ ! -s "$WORK/err" ] || fail "known --args options: warned: $(cat "$WORK/err")"

# "-" is standard output for -o, --trace and --timeline; the report goes to standard error.
random "$WORK/std.img" 516096
expect_status 0 "read -o -" -- "$SIM" --disk "$WORK/std.img" read 3 2 -o -
blocks "$WORK/std.img" 512 3 2 >"$WORK/want.bin"
expect_same "read -o -: the data on stdout" "$WORK/want.bin" "$WORK/out"
expect_err "read -o -: the report on stderr" "read 2 blocks of 512 bytes at LBA 3 into -"
expect_status 0 "dump -o -" -- "$SIM" --disk "$WORK/std.img" dump -o -
expect_same "dump -o -" "$WORK/std.img" "$WORK/out"
expect_status 0 "--trace -" -- "$SIM" --trace - tur
expect_no_line "--trace -: no report on stdout" '^Test Unit Ready: '
expect_err "--trace -: the report on stderr" "Test Unit Ready: SRB_STATUS_SUCCESS"
[ -s "$WORK/out" ] || fail "--trace -: no trace on stdout"
expect_status 0 "--timeline -" -- "$SIM" --timeline - tur
expect_json "--timeline -" 'assert "traceEvents" in d or isinstance(d, list), type(d)'
expect_usage_says "two outputs on -" "only one of -o, --trace and --timeline can be - (standard output)" -- \
  "$SIM" --trace - read 0 1 -o -

# Progress of dump, restore and verify on stderr: forced with --progress (stderr is no terminal
# here), none by default or with --quiet.
expect_status 0 "dump --progress" -- "$SIM" --progress --disk "$WORK/std.img" dump -o "$WORK/p.img"
tr '\r' '\n' <"$WORK/err" | grep -Eq '^dump 100% 1008/1008 blocks, 504\.0 KiB, [0-9]{2}:[0-9]{2} elapsed, [0-9.]+ [KMGT]?i?B/s, [0-9]{2}:[0-9]{2} left' ||
  fail "dump --progress: no progress line: $(cat "$WORK/err")"
expect_same "dump --progress: the dump" "$WORK/std.img" "$WORK/p.img"
expect_status 0 "verify --progress" -- "$SIM" --progress verify 0 100
tr '\r' '\n' <"$WORK/err" | grep -Eq '^verify 100% 100/100 blocks, 50\.0 KiB, ' || fail "verify --progress: $(cat "$WORK/err")"
expect_status 0 "restore --progress" -- "$SIM" --progress --disk "$WORK/std.img" restore -i "$WORK/p.img"
tr '\r' '\n' <"$WORK/err" | grep -Eq '^restore 100% 1008/1008 blocks' || fail "restore --progress: $(cat "$WORK/err")"
expect_status 0 "dump without a terminal" -- "$SIM" --disk "$WORK/std.img" dump -o "$WORK/p.img"
[ ! -s "$WORK/err" ] || fail "dump without a terminal: stderr: $(cat "$WORK/err")"
expect_status 0 "dump --quiet" -- "$SIM" --quiet --disk "$WORK/std.img" dump -o "$WORK/p.img"
[ ! -s "$WORK/err" ] || fail "dump --quiet: stderr: $(cat "$WORK/err")"
expect_usage "--progress and --quiet" -- "$SIM" --progress --quiet verify 0 1

# --create where the image cannot be made (no such directory) is bad input.
expect_usage_says "--create in a missing directory" \
  "image file $WORK/none/new.img: cannot create: No such file or directory" -- \
  "$SIM" --disk "$WORK/none/new.img" --create info

# Numbers are decimal, or hex with 0x; a leading zero is still decimal, never octal.
random "$WORK/num.img" 1032192
random "$WORK/block.bin" 512
expect_status 0 "write 010" -- "$SIM" --disk "$WORK/num.img" write 010 -i "$WORK/block.bin"
blocks "$WORK/num.img" 512 10 1 >"$WORK/at10.bin"
expect_same "write 010: LBA 10" "$WORK/block.bin" "$WORK/at10.bin"
for lba in 08 0x08 0X8 00008; do
  expect_status 0 "read $lba" -- "$SIM" --disk "$WORK/num.img" read "$lba" 01 -o "$WORK/r.bin"
  blocks "$WORK/num.img" 512 8 1 >"$WORK/want.bin"
  expect_same "read $lba: LBA 8" "$WORK/want.bin" "$WORK/r.bin"
done
expect_status 0 "--geometry 010,016,063" -- "$SIM" --json --geometry 010,016,063 info
expect_json "--geometry 010,016,063" '
g = d["info"]["geometry"]
assert (g["cylinders"], g["heads"], g["sectors_per_track"]) == (10, 16, 63), g'
for bad in 1x 0x "" 0o10 0b1 " 1"; do
  expect_usage "read \"$bad\"" -- "$SIM" read "$bad" 1
  expect_err "read \"$bad\"" "LBA: \"$bad\" is not a number (decimal, or hex with 0x)"
done
