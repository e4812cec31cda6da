# --help: every command listed, and each command's own --help. Every command listed also has a
# check file of its own here, so each is tested under its own name.

expect_status 0 "--help" -- "$SIM" --help
expect_line "--help" '^Usage: brivane-sim \[OPTIONS\] \[SUBCOMMAND\]$'
commands=$(sed -n '/^Subcommands:/,$p' "$WORK/out" | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || fail "--help: no commands listed"
for command in $commands; do
  [ -f "$HERE/checks/$command.sh" ] || fail "$command: no checks/$command.sh"
  expect_status 0 "$command --help" -- "$SIM" "$command" --help
  expect_line "$command --help" "^Usage: brivane-sim $command "
done
# And the other way: every check file but those of the shared options and of the image files
# names a command (sdparm: the mode pages beside sdparm's reading).
for file in "$HERE"/checks/*.sh; do
  name=${file##*/}
  name=${name%.sh}
  case $name in help | options | outputs | trace | safety | sharing | tape-file | install | qemu-answers | sdparm) continue ;; esac
  echo "$commands" | grep -qx -- "$name" || fail "checks/$name.sh: no command $name in --help"
done
expect_status 0 "read --help" -- "$SIM" read --help
expect_line "read --help" '^read COUNT blocks at LBA \(hex dump without -o\)$'
expect_line "read --help" '^  LBA UINT REQUIRED'
expect_line "read --help" '^  -o,--output TEXT +write the data to FILE \(-: standard output\)$'
# Every positional argument is described, and says when hex is accepted.
for command in $commands; do
  "$SIM" "$command" --help >"$WORK/out" 2>&1
  sed -n '/^Positionals:/,/^$/p' "$WORK/out" | awk 'NR > 1 && NF == 2 || (NR > 1 && NF == 3 && $3 == "REQUIRED")' >"$WORK/bare"
  [ ! -s "$WORK/bare" ] || fail "$command --help: positional without a description: $(cat "$WORK/bare")"
done
expect_status 0 "read --help" -- "$SIM" read --help
expect_line "read --help" '^  LBA UINT REQUIRED +logical block address of the first block \(decimal, or hex with 0x\)$'
expect_status 0 "read with hex" -- "$SIM" read 0x10 0x2 -o "$WORK/hex.bin"
[ "$(cat "$WORK/out")" = "read 2 blocks of 512 bytes at LBA 16 into $WORK/hex.bin" ] || fail "read with hex: printed $(cat "$WORK/out")"
