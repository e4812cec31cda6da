# pause: between two commands of one session, its text on stderr, then a line on standard input;
# batch --keep-going runs every line past a failure and exits with the first failure's status.

# expect_status gives the command no standard input: sh -c hands it the answer.
expect_status 0 "pause in a batch" -- sh -c 'echo go on | "$1" batch "pause \"change the disc\"" tur' \
  - "$SIM"
expect_err "pause in a batch" "change the disc"
expect_line "pause in a batch" '^> tur$'
expect_line "pause in a batch" '^Test Unit Ready: SRB_STATUS_SUCCESS'
# No line to go on with: the pause fails, and the batch stops there.
expect_status 1 "pause at end of input" -- "$SIM" batch pause tur </dev/null
grep -q '^> tur$' "$WORK/out" && fail "pause at end of input: the batch went on"
# --keep-going: past the failed line to the last, the status the failed line's.
expect_status 1 "keep going" -- "$SIM" batch -k "scsi FF00000000000000000000 --in 0" tur </dev/null
expect_line "keep going" '^Test Unit Ready: SRB_STATUS_SUCCESS'
expect_status 1 "stops without it" -- "$SIM" batch "scsi FF00000000000000000000 --in 0" tur </dev/null
grep -q '^> tur$' "$WORK/out" && fail "stops without it: the batch went on"
