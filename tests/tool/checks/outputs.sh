# Every output (-o, standard output, --trace, --timeline, the JSON on standard output) is flushed
# and closed with its result checked: one that was not written is exit 1 with one line naming it
# and the system's reason, never a success.

random "$WORK/disk.img" 1032192
random "$WORK/cd.iso" $((16 * 2048))
mkdir "$WORK/dir"

# expect_lost WHAT LINE STDOUT -- command...: exit 1, stderr exactly LINE, stdout into STDOUT.
expect_lost() {
  what=$1
  line=$2
  into=$3
  shift 4
  "$@" >"$into" 2>"$WORK/err" </dev/null
  got=$?
  [ "$got" -eq 1 ] || fail "$what: exit status $got, expected 1 ($(head -c 300 "$WORK/err"))"
  [ "$(cat "$WORK/err")" = "brivane-sim: $line" ] ||
    fail "$what: says \"$(cat "$WORK/err")\", not \"brivane-sim: $line\""
}

full="No space left on device"
while IFS='|' read -r what line into args; do
  # shellcheck disable=SC2086
  expect_lost "$what" "$line" "$into" -- "$SIM" $args
done <<EOF_CASES
read -o /dev/full|output /dev/full: write failed: $full|$WORK/out|--disk $WORK/disk.img read 0 1 -o /dev/full
read-cd -o /dev/full|output /dev/full: write failed: $full|$WORK/out|--cdrom $WORK/cd.iso read-cd 0 1 -o /dev/full
dump -o /dev/full|output /dev/full: write failed: $full|$WORK/out|--disk $WORK/disk.img dump -o /dev/full
read -o - onto a full device|standard output: write failed: $full|/dev/full|--disk $WORK/disk.img read 0 4 -o -
hex dump onto a full device|standard output: write failed: $full|/dev/full|--disk $WORK/disk.img read 0 4
text onto a full device|standard output: write failed: $full|/dev/full|--disk $WORK/disk.img info
JSON onto a full device|standard output: write failed: $full|/dev/full|--disk $WORK/disk.img --json info
batch JSON onto a full device|standard output: write failed: $full|/dev/full|--disk $WORK/disk.img --json batch tur tur
--trace /dev/full|trace /dev/full: write failed: $full|$WORK/out|--disk $WORK/disk.img --trace /dev/full info
--trace a directory|trace $WORK/dir: cannot open: Is a directory|$WORK/out|--disk $WORK/disk.img --trace $WORK/dir info
--timeline /dev/full|timeline /dev/full: write failed: $full|$WORK/out|--disk $WORK/disk.img --timeline /dev/full info
--timeline a directory|timeline $WORK/dir: cannot open: Is a directory|$WORK/out|--disk $WORK/disk.img --timeline $WORK/dir info
--trace - onto a full device|standard output: write failed: $full|/dev/full|--disk $WORK/disk.img --trace - tur
EOF_CASES
expect_status 1 "read -o /dev/full" -- "$SIM" read 0 1 -o /dev/full
expect_no_line "read -o /dev/full" "into"
expect_status 1 "read -o /dev/full --json" -- "$SIM" --json read 0 1 -o /dev/full
expect_json "read -o /dev/full --json" '
assert d == {"error": "output /dev/full: write failed: No space left on device", "exit_status": 1}, d'

# A file system that fills up part way through a dump (here the file size limit, whose signal is
# ignored, so that the write fails with EFBIG): an I/O failure, exit 1, not bad usage.
(
  trap '' XFSZ
  ulimit -f 64  # 32 KiB
  expect_lost "dump onto a filling file system" "output $WORK/copy.img: write failed: File too large" \
    "$WORK/out" -- "$SIM" --disk "$WORK/disk.img" dump -o "$WORK/copy.img"
  [ "$FAILS" -eq 0 ] || exit 1
) || fail "dump onto a filling file system"
