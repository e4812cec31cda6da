# Sharing an image with other processes: a run that writes the image holds an exclusive lock on
# it, one that only reads it a shared lock, and the files given with -i (shared) and -o
# (exclusive) are locked the same way; a lock held elsewhere is refused (exit 2, one line) before
# anything is read or written. --force-share reads an image without its lock.

# holding KIND FILE -- command...: runs the command while another process holds a KIND (shared or
# exclusive) lock on all of FILE, as a second run would; status in $got, stdout and stderr in
# $WORK/out and $WORK/err. The holder's locks are POSIX record locks, which the tools' locks meet.
holding() {
  kind=$1
  file=$2
  shift 3
  "$PYTHON" -c '
import fcntl, subprocess, sys
exclusive = sys.argv[1] == "exclusive"
held = open(sys.argv[2], "r+b" if exclusive else "rb")
fcntl.lockf(held, fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH)
sys.exit(subprocess.call(sys.argv[3:]))
' "$kind" "$file" "$@" >"$WORK/out" 2>"$WORK/err" </dev/null
  got=$?
}

random "$WORK/disk.img" 1032192
random "$WORK/cd.iso" $((16 * 2048))
random "$WORK/mo.img" $((64 * 512))
random "$WORK/four.bin" $((4 * 512))
tape make "$WORK/t.tape" 0 1 FM
for file in disk.img cd.iso mo.img t.tape four.bin; do cp "$WORK/$file" "$WORK/$file.before"; done

# KIND held | device | command | exit status wanted ("-" in the command: nothing)
while IFS='|' read -r kind device command want; do
  [ -n "$kind" ] || continue
  rm -f "$WORK/copy.img"
  # shellcheck disable=SC2086
  holding "$kind" "$WORK/${device#* }" -- "$SIM" ${device%% *} "$WORK/${device#* }" $command
  [ "$got" -eq "$want" ] || fail "$kind lock held, $device $command: exit status $got, expected $want ($(head -c 300 "$WORK/err"))"
  if [ "$want" -eq 2 ]; then
    [ "$(wc -l <"$WORK/err")" -eq 1 ] && [ ! -s "$WORK/out" ] &&
      grep -Fq "another process is using it" "$WORK/err" ||
      fail "$kind lock held, $device $command: not one line saying so: $(cat "$WORK/err")"
    [ ! -e "$WORK/copy.img" ] || fail "$kind lock held, $device $command: an output was made"
  fi
done <<EOF
exclusive|--disk disk.img|info|2
exclusive|--disk disk.img|dump -o $WORK/copy.img|2
exclusive|--disk disk.img|--read-only read 0 1|2
exclusive|--cdrom cd.iso|read 0 1 -o $WORK/copy.img|2
exclusive|--optical mo.img|capacity|2
exclusive|--tape t.tape|dump -o $WORK/copy.img|2
exclusive|--disk disk.img|--force-share info|0
exclusive|--cdrom cd.iso|--force-share dump -o $WORK/copy.img|0
exclusive|--tape t.tape|--force-share dump -o $WORK/copy.img|0
shared|--disk disk.img|info|0
shared|--disk disk.img|dump -o $WORK/copy.img|0
shared|--cdrom cd.iso|inquiry|0
shared|--disk disk.img|restore -i $WORK/four.bin|2
shared|--disk disk.img|write 0 -i $WORK/four.bin|2
shared|--disk disk.img|scsi 2a000000000000000100 --out $WORK/four.bin|2
shared|--disk disk.img|batch capacity|2
shared|--disk disk.img|--read-only batch capacity|0
shared|--disk disk.img|--create info|2
shared|--optical mo.img|write 0 -i $WORK/four.bin|2
shared|--tape t.tape|write-filemarks|2
EOF
for file in disk.img cd.iso mo.img t.tape; do
  expect_same "refused runs: $file unchanged" "$WORK/$file.before" "$WORK/$file"
done
holding exclusive "$WORK/disk.img" -- "$SIM" --disk "$WORK/disk.img" info
[ "$(cat "$WORK/err")" = "brivane-sim: image $WORK/disk.img: another process is using it (the file is locked); --force-share reads it without the lock" ] ||
  fail "the refusal of a reader says $(cat "$WORK/err")"
holding shared "$WORK/cd.iso" -- "$SIM" --cdrom "$WORK/cd.iso" --force-share dump -o "$WORK/copy.iso"
expect_same "--force-share dump beside a reader" "$WORK/cd.iso" "$WORK/copy.iso"
holding shared "$WORK/t.tape" -- "$SIM" --tape "$WORK/t.tape" restore -i "$WORK/four.bin"
[ "$(cat "$WORK/err")" = "brivane-sim: tape $WORK/t.tape: another process is using it (the file is locked)" ] ||
  fail "the refusal of a tape writer says $(cat "$WORK/err")"

# The files given with -i and -o: an input another process writes, an output it reads or writes.
# refused_for_file KIND DESCRIPTION -- command...: refused while KIND is held on four.bin.
refused_for_file() {
  kind=$1
  what=$2
  shift 3
  holding "$kind" "$WORK/four.bin" -- "$@"
  [ "$got" -eq 2 ] && grep -Fq "$WORK/four.bin: another process is using it" "$WORK/err" ||
    fail "$kind lock held on the file of $what: exit status $got: $(cat "$WORK/err")"
}
refused_for_file exclusive "restore -i" -- "$SIM" --optical "$WORK/mo.img" restore -i "$WORK/four.bin"
refused_for_file exclusive "batch write -i" -- "$SIM" --optical "$WORK/mo.img" batch capacity "write 0 -i $WORK/four.bin"
refused_for_file shared "dump -o" -- "$SIM" --optical "$WORK/mo.img" dump -o "$WORK/four.bin"
refused_for_file shared "batch read -o" -- "$SIM" --optical "$WORK/mo.img" batch "read 0 4 -o $WORK/four.bin"
expect_same "refused runs: the -o file unchanged" "$WORK/four.bin.before" "$WORK/four.bin"
expect_same "refused runs: the image unchanged" "$WORK/mo.img.before" "$WORK/mo.img"
# The image itself as the input of its restore is this run's own file, not another process's; the
# run still holds the image's exclusive lock.
holding shared "$WORK/disk.img" -- "$SIM" --disk "$WORK/disk.img" restore -i "$WORK/disk.img"
[ "$got" -eq 2 ] || fail "restore of the image onto itself beside a reader: exit status $got"
expect_status 0 "restore of the image onto itself" -- "$SIM" --disk "$WORK/disk.img" restore -i "$WORK/disk.img"
expect_same "restore of the image onto itself" "$WORK/disk.img.before" "$WORK/disk.img"

# --force-share is for commands that only read the image.
expect_usage_says "--force-share restore" "--force-share applies to commands that only read the image; restore writes it" -- \
  "$SIM" --force-share --disk "$WORK/disk.img" restore -i "$WORK/four.bin"
expect_usage_says "--force-share scsi" "--force-share applies to commands that only read the image; scsi may write it (--read-only opens it read-only)" -- \
  "$SIM" --force-share --disk "$WORK/disk.img" scsi 000000000000
expect_usage_says "--force-share --create" "--create writes the image, and --force-share applies to commands that only read it" -- \
  "$SIM" --force-share --disk "$WORK/new.img" --create info
[ ! -e "$WORK/new.img" ] || fail "--force-share --create: the image was made"
expect_status 0 "--force-share --read-only scsi" -- "$SIM" --force-share --read-only --disk "$WORK/disk.img" scsi 000000000000

# The 32-bit host that runs the driver files locks as this one does.
SIM32=$(dirname "$SIM")/brivane-sim32
if [ -x "$SIM32" ]; then
  holding shared "$WORK/disk.img" -- "$SIM32" --disk "$WORK/disk.img" restore -i "$WORK/four.bin"
  [ "$got" -eq 2 ] && grep -Fq "another process is using it" "$WORK/err" ||
    fail "brivane-sim32 beside a reader: exit status $got: $(cat "$WORK/err")"
  holding exclusive "$WORK/disk.img" -- "$SIM32" --disk "$WORK/disk.img" --force-share info
  [ "$got" -eq 0 ] || fail "brivane-sim32 --force-share beside a writer: exit status $got"
fi
expect_same "refused runs: disk.img unchanged" "$WORK/disk.img.before" "$WORK/disk.img"

# Two runs at once: a second restore, and a dump, beside a restore are refused, and the image
# holds the first restore's input exactly. Each write request pauses so that the first is still
# running; the second starts once the first shows its progress (it holds the lock by then).
random "$WORK/first.img" 1032192
random "$WORK/second.img" 1032192
BRIVANE_SIM_WRITE_DELAY_MS=150 "$SIM" --progress --disk "$WORK/disk.img" restore -i "$WORK/first.img" \
  >"$WORK/first.out" 2>"$WORK/first.err" </dev/null &
first=$!
tries=0
while [ ! -s "$WORK/first.err" ] && [ "$tries" -lt 200 ]; do
  sleep 0.05
  tries=$((tries + 1))
done
expect_usage "a second restore beside one" -- "$SIM" --disk "$WORK/disk.img" restore -i "$WORK/second.img"
expect_err "a second restore beside one" "image $WORK/disk.img: another process is using it"
expect_usage "a dump beside a restore" -- "$SIM" --disk "$WORK/disk.img" dump -o "$WORK/snapshot.img"
[ ! -e "$WORK/snapshot.img" ] || fail "a dump beside a restore: it made an output"
wait "$first"
rc=$?
[ "$rc" -eq 0 ] || fail "the first restore: exit status $rc ($(tail -c 300 "$WORK/first.err"))"
expect_same "two restores at once: the image holds the first input" "$WORK/first.img" "$WORK/disk.img"
