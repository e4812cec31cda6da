# The user's image survives the run: an output (-o, --trace, --timeline) that is the image itself,
# by its name or through a hard link or a symlink, is refused before anything is written;
# commands that only read open the image read-only, and --read-only refuses the ones that write.

random "$WORK/disk.img" 1032192
cp "$WORK/disk.img" "$WORK/before.img"
ln "$WORK/disk.img" "$WORK/hard.img"
ln -s disk.img "$WORK/sym.img"
for same in disk.img hard.img sym.img; do
  out=$WORK/$same
  expect_usage_says "dump -o $same" "output $out is the image $WORK/disk.img itself; writing it would destroy the image" -- \
    "$SIM" --disk "$WORK/disk.img" dump -o "$out"
  expect_usage "read -o $same" -- "$SIM" --disk "$WORK/disk.img" read 0 4 -o "$out"
  expect_err "read -o $same" "is the image"
  expect_usage "--trace $same" -- "$SIM" --disk "$WORK/sym.img" --trace "$out" info
  expect_err "--trace $same" "is the image"
  expect_usage "--timeline $same" -- "$SIM" --disk "$WORK/hard.img" --timeline "$out" inquiry
  expect_err "--timeline $same" "is the image"
  expect_same "refused output $same: the image unchanged" "$WORK/before.img" "$WORK/disk.img"
done
# The tape and the optical image too, and a new image named as its own output.
tape make "$WORK/t.tape" 0 1 FM
cp "$WORK/t.tape" "$WORK/t.before"
expect_usage "tape dump -o the tape" -- "$SIM" --tape "$WORK/t.tape" dump -o "$WORK/t.tape"
expect_same "tape dump -o the tape: unchanged" "$WORK/t.before" "$WORK/t.tape"
expect_usage "--create dump -o the new image" -- "$SIM" --disk "$WORK/new.img" --create dump -o "$WORK/./new.img"
[ ! -e "$WORK/new.img" ] || fail "--create dump -o the new image: the image was created"
# Another file is written as before.
expect_status 0 "dump -o another file" -- "$SIM" --disk "$WORK/sym.img" dump -o "$WORK/copy.img"
expect_same "dump -o another file" "$WORK/before.img" "$WORK/copy.img"

# --read-only: writing commands refused before the image is opened, reading ones run.
random "$WORK/four.bin" $((4 * 512))
for cmd in "write 0 -i $WORK/four.bin" "restore -i $WORK/four.bin" "demo"; do
  # shellcheck disable=SC2086
  expect_usage_says "--read-only $cmd" "${cmd%% *} writes the medium, and --read-only was given" -- \
    "$SIM" --read-only --disk "$WORK/disk.img" $cmd
done
expect_usage_says "--read-only write-filemarks" "write-filemarks writes the medium, and --read-only was given" -- \
  "$SIM" --read-only --tape "$WORK/t.tape" write-filemarks
expect_usage_says "--read-only --create" "--create writes the image, and --read-only was given" -- \
  "$SIM" --read-only --disk "$WORK/disk.img" --create info
expect_status 0 "--read-only read" -- "$SIM" --read-only --disk "$WORK/disk.img" read 2 4 -o "$WORK/r.bin"
blocks "$WORK/before.img" 512 2 4 >"$WORK/want.bin"
expect_same "--read-only read" "$WORK/want.bin" "$WORK/r.bin"
# scsi still sends a WRITE(10), which the read-only image does not take.
expect_status 1 "--read-only scsi WRITE(10)" -- "$SIM" --read-only --disk "$WORK/disk.img" \
  scsi 2a000000000000000100 --out "$WORK/four.bin"
expect_same "--read-only: the image unchanged" "$WORK/before.img" "$WORK/disk.img"
# A file the user may only read is inspected (root may write any file, so only as a user).
chmod 444 "$WORK/disk.img"
if [ "$(id -u)" -ne 0 ]; then
  for cmd in info inquiry capacity "read 0 1" "verify 0 8" "dump -o $WORK/ro.img"; do
    # shellcheck disable=SC2086
    expect_status 0 "read-only file: $cmd" -- "$SIM" --disk "$WORK/disk.img" $cmd
  done
  expect_same "read-only file: dump" "$WORK/before.img" "$WORK/ro.img"
  expect_usage "read-only file: write" -- "$SIM" --disk "$WORK/disk.img" write 0 -i "$WORK/four.bin"
fi
chmod 644 "$WORK/disk.img"
