# The tape file: an empty or new file is a blank tape, a file in the drive's format is its
# records, and any other file (a tar file) is refused before the drive can overwrite it.

random "$WORK/one.bin" 512
: >"$WORK/blank.tape"
expect_status 0 "empty file: a blank tape" -- "$SIM" --tape "$WORK/blank.tape" write 0 -i "$WORK/one.bin"
[ "$(tape layout "$WORK/blank.tape")" = "512B" ] || fail "empty file: holds $(tape layout "$WORK/blank.tape")"
expect_status 0 "new file with --create" -- "$SIM" --tape "$WORK/new.tape" --create write-filemarks
[ "$(tape layout "$WORK/new.tape")" = "FM" ] || fail "new file: holds $(tape layout "$WORK/new.tape")"

# A tar file given as the tape: refused, and its bytes stay.
mkdir "$WORK/dir" && cp "$WORK/one.bin" "$WORK/dir/data.bin"
tar -C "$WORK/dir" -cf "$WORK/backup.tar" data.bin
cp "$WORK/backup.tar" "$WORK/backup.before"
for cmd in "write 0 -i $WORK/one.bin" "write-filemarks" "info" "read 0 1"; do
  # shellcheck disable=SC2086
  expect_usage "tar file as a tape: $cmd" -- "$SIM" --tape "$WORK/backup.tar" $cmd
  expect_err "tar file as a tape: $cmd" "tape $WORK/backup.tar is not a tape file (entry header"
done
expect_same "tar file as a tape: unchanged" "$WORK/backup.before" "$WORK/backup.tar"

# A record cut short at the end of the file, and a partial header.
tape make "$WORK/cut.tape" 0 1
head -c 700 "$WORK/cut.tape" >"$WORK/short.tape"
expect_usage_says "a record cut short" "tape $WORK/short.tape is not a tape file (the record of 512 bytes at byte 516 runs past the end of the file); an empty file is a blank tape" -- \
  "$SIM" --tape "$WORK/short.tape" info
head -c 518 "$WORK/cut.tape" >"$WORK/header.tape"
expect_usage_says "a partial header" "tape $WORK/header.tape is not a tape file (a partial entry header at byte 516); an empty file is a blank tape" -- \
  "$SIM" --tape "$WORK/header.tape" info

# The format is documented where the option is.
expect_status 0 "--help" -- "$SIM" --help
grep -q "4-byte" "$WORK/out" || fail "--help: the tape format is not described"
