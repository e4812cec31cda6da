# batch: several commands on one adapter and device; a tape keeps its position between them, so
# write, write-filemarks, rewind and read act as a session on a real drive.

random "$WORK/two.bin" 1024
random "$WORK/one.bin" 512
expect_status 0 "tape session" -- "$SIM" --tape "$WORK/t.tape" --create batch \
  "write 0 -i $WORK/two.bin" "write-filemarks" "write 0 -i $WORK/one.bin" "write-filemarks" \
  "rewind" "read 0 2 -o $WORK/back.bin"
[ "$(tape layout "$WORK/t.tape")" = "512B 512B FM 512B FM" ] || fail "tape session: the tape holds $(tape layout "$WORK/t.tape")"
expect_same "tape session: read after rewind" "$WORK/two.bin" "$WORK/back.bin"
expect_line "tape session" '^> write-filemarks$'
expect_line "tape session" '^Rewind: SRB_STATUS_SUCCESS, SCSI status GOOD \(0x00\)$'

# From a script file, one command a line, with comments; JSON has a result per step.
printf '%s\n' "# a disk session" "write 5 -i $WORK/two.bin" "" "read 5 2 -o $WORK/disk.back" "verify 0 8" >"$WORK/script"
random "$WORK/disk.img" 516096
expect_status 0 "script" -- "$SIM" --json --disk "$WORK/disk.img" batch -f "$WORK/script"
expect_json "script" '
assert [s["command"] for s in d["steps"]] == ["write", "read", "verify"], d["steps"]
assert all(s["exit_status"] == 0 for s in d["steps"]) and d["exit_status"] == 0, d'
expect_same "script: read back" "$WORK/two.bin" "$WORK/disk.back"

# A bad line is refused before any command runs; a failing command stops the batch.
cp "$WORK/disk.img" "$WORK/before.img"
expect_usage "bad line" -- "$SIM" --disk "$WORK/disk.img" batch "write 0 -i $WORK/one.bin" "frobnicate 1"
expect_err "bad line" 'batch: "frobnicate 1": '
expect_usage "output is the image" -- "$SIM" --disk "$WORK/disk.img" batch "write 0 -i $WORK/one.bin" "dump -o $WORK/disk.img"
expect_usage_says "--read-only" "batch: \"write 0 -i $WORK/one.bin\": write writes the medium, and --read-only was given" -- \
  "$SIM" --read-only --disk "$WORK/disk.img" batch "write 0 -i $WORK/one.bin"
expect_same "refused batches: the image unchanged" "$WORK/before.img" "$WORK/disk.img"
expect_usage_says "no commands" "batch: no commands" -- "$SIM" --disk "$WORK/disk.img" batch "# nothing"

# Every command runs inside batch, in text and in JSON: its text after its header line is what it
# prints alone, and its JSON step names it. The table names every command --help lists.
random "$WORK/cd.iso" $((16 * 2048))
tape make "$WORK/every.tape" 0 1 FM
VENDOR="0000000000000000200BA12233A45566778899AABB"
cat >"$WORK/table" <<EOF_TABLE
|registration
|info
|inquiry
|capacity
|tur
|mode-sense 0x08
--cdrom $WORK/cd.iso --vendor-page|mode-select --ten --read-back $VENDOR
--cdrom $WORK/cd.iso|set-block-length 2048
|start
|stop
|eject
|lock
|unlock
|read 2 1
--disk $WORK/disk.img|write 1 -i $WORK/one.bin
|verify 0 8
--cdrom $WORK/cd.iso|read-cd 0 1
|dump -o $WORK/dump.out
--disk $WORK/disk.img|restore -i $WORK/two.bin
--tape $WORK/every.tape|rewind
--tape $WORK/every.tape|space 1
--tape $WORK/blank.tape --create|write-filemarks
|scsi 120000002400 --in 36
|demo
|bench --iterations 1 --long-run 0 --mode pio32 --transfer "disk read 4K"
EOF_TABLE
# pause reads standard input, which this loop reads the table from: checks/pause.sh has it.
"$SIM" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }' | grep -vxE 'batch|pause' >"$WORK/commands"
cut -d'|' -f2 "$WORK/table" | awk '{ print $1 }' | sort >"$WORK/covered"
sort "$WORK/commands" | cmp -s - "$WORK/covered" || fail "batch table: not every command: $(sort "$WORK/commands" | diff - "$WORK/covered")"
while IFS='|' read -r device line; do
  name=${line%% *}
  eval "set -- $line"
  # shellcheck disable=SC2086
  expect_status 0 "$name alone" -- "$SIM" $device "$@"
  mv "$WORK/out" "$WORK/alone"
  # shellcheck disable=SC2086
  expect_status 0 "batch $name" -- "$SIM" $device batch "$line"
  [ "$(head -n 1 "$WORK/out")" = "> $line" ] || fail "batch $name: first line $(head -n 1 "$WORK/out")"
  if [ "$name" != bench ]; then  # bench's host figures are this moment's
    tail -n +2 "$WORK/out" | cmp -s - "$WORK/alone" || fail "batch $name: its text differs from $name alone"
  fi
  # shellcheck disable=SC2086
  expect_status 0 "batch --json $name" -- "$SIM" $device --json batch "$line"
  expect_json "batch --json $name" '
(step,) = d["steps"]
assert step["command"] == argv[0] and step["exit_status"] == 0 and d["exit_status"] == 0, d' "$name"
done <"$WORK/table"

# A step's header comes before what the step prints.
expect_status 0 "header first" -- "$SIM" batch "read 0 1" tur
expect_line "header first" '^> read 0 1$'
[ "$(head -n 2 "$WORK/out" | tail -n 1 | cut -c1-8)" = 00000000 ] ||
  fail "header first: the hex dump does not follow its header: $(head -n 3 "$WORK/out")"
[ "$(sed -n '/^> tur$/{n;p;}' "$WORK/out")" = "Test Unit Ready: SRB_STATUS_SUCCESS, SCSI status GOOD (0x00)" ] ||
  fail "header first: tur's line does not follow its header"

# dump -o - inside a batch writes the medium to standard output; the report goes to stderr.
cd "$WORK" || exit 1
expect_status 0 "batch dump -o -" -- "$SIM" --disk "$WORK/disk.img" batch "dump -o -"
expect_same "batch dump -o -" "$WORK/disk.img" "$WORK/out"
[ ! -e "$WORK/-" ] || fail "batch dump -o -: wrote a file named -"
expect_err "batch dump -o -" "> dump -o -"
expect_usage "batch dump -o - with --trace -" -- "$SIM" --trace - batch "dump -o -"

# Memory stays the same over the steps: 5000 steps, in text and in JSON, take no more than
# 500 do (before, each step's parsed line and result stayed to the end of the batch).
"$PYTHON" - "$SIM" "$WORK" <<'EOF_PY' || fail "batch: memory grows with the steps"
import os, sys
sim, work = sys.argv[1], sys.argv[2]
# AddressSanitizer's quarantine holds freed memory back: that is not the program's.
env = dict(os.environ, ASAN_OPTIONS="quarantine_size_mb=0:" + os.environ.get("ASAN_OPTIONS", ""))
def peak(args):
    files = [(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)]
    pid = os.posix_spawn(sim, [sim] + args, env, file_actions=files)
    _, status, usage = os.wait4(pid, 0)
    assert status == 0, (args, status)
    return usage.ru_maxrss  # KiB
for n in (500, 5000):
    open(f"{work}/steps{n}", "w").write("tur\n" * n)
for mode in ([], ["--json"]):
    small = peak(mode + ["batch", "-f", f"{work}/steps500"])
    large = peak(mode + ["batch", "-f", f"{work}/steps5000"])
    assert large < small + 2048, (mode, small, large)
EOF_PY
