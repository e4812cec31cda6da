# restore: FILE over the medium from block 0; the image holds the file afterwards and reads back
# as it through dump, across builds and data-port modes. A tape gets the file and a filemark.

# 2 cylinders of 16 x 63 sectors, created sparse.
random "$WORK/src.img" 1032192
expect_status 0 "create" -- "$SIM" --disk "$WORK/disk.img" --create --geometry 2,16,63 info
for run in "win9x|" "win2000|noint poll0" "win9x|pio nomult"; do
  build=${run%%|*}
  args=${run#*|}
  rm -f "$WORK/out.img"
  expect_status 0 "restore $run" -- "$SIM" --build "$build" --args "$args" \
    --disk "$WORK/disk.img" restore -i "$WORK/src.img"
  expect_same "restore $run: the image" "$WORK/src.img" "$WORK/disk.img"
  expect_status 0 "dump $run" -- "$SIM" --build "$build" --args "$args" \
    --disk "$WORK/disk.img" dump -o "$WORK/out.img"
  cmp -s "$WORK/src.img" "$WORK/out.img" || fail "round trip $run: dump differs from the source"
  dd if=/dev/zero of="$WORK/disk.img" bs=516096 count=2 conv=notrunc 2>/dev/null
done
# Through the memory window, with the socket timing shortened.
expect_status 0 "window restore" -- "$SIM" --window --socket 0 --args "mmio fast mmspd=2" \
  --disk "$WORK/disk.img" restore -i "$WORK/src.img"
[ "$(cat "$WORK/out")" = "restored 2016 blocks of 512 bytes from $WORK/src.img" ] ||
  fail "window restore: printed $(cat "$WORK/out")"
rm -f "$WORK/out.img"
expect_status 0 "window dump" -- "$SIM" --window --args "mmio" --disk "$WORK/disk.img" dump -o "$WORK/out.img"
cmp -s "$WORK/src.img" "$WORK/out.img" || fail "window round trip differs"

# A shorter file replaces the first blocks only.
random "$WORK/four.bin" $((4 * 512))
expect_status 0 "restore of 4 blocks" -- "$SIM" --json --disk "$WORK/disk.img" restore -i "$WORK/four.bin"
blocks "$WORK/disk.img" 512 0 4 >"$WORK/head.bin"
expect_same "restore of 4 blocks: blocks 0-3" "$WORK/four.bin" "$WORK/head.bin"
blocks "$WORK/disk.img" 512 4 2012 >"$WORK/rest.bin"
blocks "$WORK/src.img" 512 4 2012 >"$WORK/want.bin"
expect_same "restore of 4 blocks: the rest" "$WORK/want.bin" "$WORK/rest.bin"
expect_json "restore of 4 blocks" '
assert d["restore"] == {"blocks": 4, "block_length": 512, "file": argv[0], "ok": True,
                        "written": 4, "synced": True}, d["restore"]
' "$WORK/four.bin"

random "$WORK/mo.img" $((64 * 512))
expect_status 0 "optical restore" -- "$SIM" --optical "$WORK/mo.img" restore -i "$WORK/four.bin"
blocks "$WORK/mo.img" 512 0 4 >"$WORK/head.bin"
expect_same "optical restore" "$WORK/four.bin" "$WORK/head.bin"

# A tape: the records and a filemark, whatever it held before.
random "$WORK/three.bin" $((3 * 512))
tape make "$WORK/t.tape" 0 1 2 3 4 FM 16
expect_status 0 "tape restore" -- "$SIM" --tape "$WORK/t.tape" restore -i "$WORK/three.bin"
[ "$(cat "$WORK/out")" = "restored 3 tape blocks and a filemark from $WORK/three.bin" ] ||
  fail "tape restore: printed $(cat "$WORK/out")"
[ "$(tape layout "$WORK/t.tape")" = "512B 512B 512B FM" ] || fail "tape restore: the tape holds $(tape layout "$WORK/t.tape")"
tape data "$WORK/t.tape" 0 3 >"$WORK/back.bin"
expect_same "tape restore: the records" "$WORK/three.bin" "$WORK/back.bin"

# Refused before anything is written.
cp "$WORK/mo.img" "$WORK/before.img"
expect_usage_says "restore too large" "input $WORK/src.img: 2016 blocks do not fit the medium's 64" -- "$SIM" --optical "$WORK/mo.img" restore -i "$WORK/src.img"
random "$WORK/odd.bin" 1000
expect_usage "restore of part of a block" -- "$SIM" --optical "$WORK/mo.img" restore -i "$WORK/odd.bin"
expect_same "refused restores: the disc unchanged" "$WORK/before.img" "$WORK/mo.img"
expect_usage "unreadable restore input" -- "$SIM" restore -i "$WORK/none.bin"

# Interrupted: SIGINT or SIGTERM stops the restore between requests; it says how far it got, the
# blocks it names hold the input, and the exit status is 128 + the signal. Each write request
# pauses (BRIVANE_SIM_WRITE_DELAY_MS) so that the signal arrives part way.
random "$WORK/eight.bin" $((8 * 1008 * 512))
for run in INT:2 TERM:15; do
  sig=${run%:*}
  rm -f "$WORK/slow.img"
  expect_status 0 "create for SIG$sig" -- "$SIM" --disk "$WORK/slow.img" --create --geometry 8,16,63 info
  BRIVANE_SIM_WRITE_DELAY_MS=40 "$SIM" --json --disk "$WORK/slow.img" restore -i "$WORK/eight.bin" \
    >"$WORK/out" 2>"$WORK/err" &
  pid=$!
  sleep 1
  kill -"$sig" "$pid"
  wait "$pid"
  got=$?
  want=$((128 + ${run#*:}))
  [ "$got" -eq "$want" ] || fail "restore killed by SIG$sig: exit status $got, expected $want"
  expect_json "restore killed by SIG$sig" '
r = d["restore"]
assert r["interrupted"] == argv[0] and not r["ok"] and 0 < r["written"] < 8064, r
assert d["exit_status"] == int(argv[1]), d["exit_status"]
' "SIG$sig" "$want"
  written=$("$PYTHON" -c 'import json, sys; print(json.load(open(sys.argv[1]))["restore"]["written"])' "$WORK/out")
  expect_err "restore killed by SIG$sig" "brivane-sim: restore interrupted by SIG$sig after $written of 8064 blocks: blocks 0-$((written - 1)) of the medium hold the input, flushed"
  blocks "$WORK/slow.img" 512 0 "$written" >"$WORK/got.bin"
  blocks "$WORK/eight.bin" 512 0 "$written" >"$WORK/want.bin"
  expect_same "restore killed by SIG$sig: the blocks it names" "$WORK/want.bin" "$WORK/got.bin"
done
# Flushed before success unless --no-sync; the result says which.
expect_status 0 "restore flushed" -- "$SIM" --json --disk "$WORK/disk.img" restore -i "$WORK/four.bin"
expect_json "restore flushed" 'assert d["restore"]["synced"] is True and d["restore"]["written"] == 4, d["restore"]'
expect_status 0 "restore --no-sync" -- "$SIM" --json --disk "$WORK/disk.img" restore -i "$WORK/four.bin" --no-sync
expect_json "restore --no-sync" 'assert d["restore"]["synced"] is False and d["restore"]["ok"], d["restore"]'

# -i - reads standard input, so a pipe can be restored: its blocks are checked as they arrive.
# An input that ends inside a block, or holds more than the medium, is refused once the whole
# blocks before that are on the medium, and the line says what the medium holds.
random "$WORK/pipe.img" 1032192
head -c 1032192 /dev/zero >"$WORK/disk.img"
cat "$WORK/pipe.img" | "$SIM" --disk "$WORK/disk.img" restore -i - >"$WORK/out" 2>"$WORK/err" ||
  fail "restore -i - from a pipe: exit status $? ($(cat "$WORK/err"))"
expect_same "restore -i - from a pipe" "$WORK/pipe.img" "$WORK/disk.img"
expect_line "restore -i - from a pipe" '^restored 2016 blocks of 512 bytes from -$'
# stdin_refused WHAT BYTES MESSAGE: a pipe of the first BYTES of pipe.img, refused with MESSAGE.
stdin_refused() {
  head -c 1032192 /dev/zero >"$WORK/disk.img"
  head -c "$2" "$WORK/pipe.img" | "$SIM" --disk "$WORK/disk.img" restore -i - >"$WORK/out" 2>"$WORK/err"
  got=$?
  [ "$got" -eq 2 ] || fail "$1: exit status $got, expected 2"
  [ "$(cat "$WORK/err")" = "brivane-sim: $3" ] || fail "$1: says \"$(cat "$WORK/err")\", not \"brivane-sim: $3\""
}
stdin_refused "restore -i - ending inside a block" 300000 \
  "input -: 300000 bytes is not a whole number of 512-byte blocks; blocks 0-584 of the medium hold its first blocks"
blocks "$WORK/pipe.img" 512 0 585 >"$WORK/want.bin"
blocks "$WORK/disk.img" 512 0 585 >"$WORK/got.bin"
expect_same "restore -i - ending inside a block: the whole blocks" "$WORK/want.bin" "$WORK/got.bin"
stdin_refused "restore -i - of nothing" 0 \
  "input -: 0 bytes is not a whole number of 512-byte blocks; nothing was written"
cat "$WORK/pipe.img" "$WORK/pipe.img" >"$WORK/twice.img"
head -c 1032192 /dev/zero >"$WORK/disk.img"
"$SIM" --disk "$WORK/disk.img" restore -i - <"$WORK/twice.img" >"$WORK/out" 2>"$WORK/err"
[ $? -eq 2 ] || fail "restore -i - of more than the medium: not refused"
[ "$(cat "$WORK/err")" = "brivane-sim: input -: more than the medium's 2016 blocks; blocks 0-2015 of the medium hold its first blocks, the rest was not written" ] ||
  fail "restore -i - of more than the medium: says $(cat "$WORK/err")"
expect_same "restore -i - of more than the medium: what fits" "$WORK/pipe.img" "$WORK/disk.img"
