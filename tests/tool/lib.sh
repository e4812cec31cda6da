# Helpers of the tool checks, sourced by run.sh. A check file runs with SIM (the binary), WORK (a
# fresh directory), HERE (this directory) and CHECK (its name) set, and counts its failures in
# FAILS.

# The interpreter itself, not a version manager's wrapper that would start before each check.
PYTHON=$(python3 -c 'import sys; print(sys.executable)')

fail() {
  echo "FAIL [$CHECK]: $*"
  FAILS=$((FAILS + 1))
}

# expect_status WANT DESCRIPTION -- command...: stdout in $WORK/out, stderr in $WORK/err.
expect_status() {
  want=$1
  what=$2
  shift 3
  "$@" >"$WORK/out" 2>"$WORK/err" </dev/null
  got=$?
  [ "$got" -eq "$want" ] || fail "$what: exit status $got, expected $want ($(head -c 300 "$WORK/err"))"
}

# A usage error: status 2, exactly one line on stderr, nothing on stdout.
expect_usage() {
  what=$1
  shift 2
  expect_status 2 "$what" -- "$@"
  [ "$(wc -l <"$WORK/err")" -eq 1 ] || fail "$what: stderr is not one line: $(cat "$WORK/err")"
  [ ! -s "$WORK/out" ] || fail "$what: wrote to stdout"
}

# expect_usage_says DESCRIPTION MESSAGE -- command...: a usage error that says MESSAGE.
expect_usage_says() {
  what=$1
  message=$2
  shift 3
  expect_usage "$what" -- "$@"
  [ "$(cat "$WORK/err")" = "brivane-sim: $message" ] ||
    fail "$what: says \"$(cat "$WORK/err")\", not \"brivane-sim: $message\""
}

# expect_line DESCRIPTION REGEX: a line of stdout matches the extended regular expression.
expect_line() {
  grep -Eq -- "$2" "$WORK/out" || fail "$1: no line matching /$2/ in: $(head -c 600 "$WORK/out")"
}

expect_no_line() {
  grep -Eq -- "$2" "$WORK/out" && fail "$1: a line matches /$2/"
}

# expect_err DESCRIPTION TEXT: stderr holds TEXT.
expect_err() {
  grep -Fq -- "$2" "$WORK/err" || fail "$1: stderr lacks \"$2\": $(head -c 300 "$WORK/err")"
}

# expect_json DESCRIPTION CODE [ARG...]: Python statements asserting on d, the JSON document on
# stdout; the ARGs are in argv.
expect_json() {
  what=$1
  code=$2
  shift 2
  "$PYTHON" -c "import json, sys
d = json.load(open(sys.argv[1]))
argv = sys.argv[2:]
$code" "$WORK/out" "$@" || fail "$what: JSON not as expected"
}

# expect_same DESCRIPTION FILE FILE: the two files hold the same bytes.
expect_same() {
  cmp -s "$2" "$3" || fail "$1: $2 and $3 differ"
}

# blocks FILE SIZE SKIP COUNT: COUNT blocks of SIZE bytes from block SKIP of FILE, on stdout.
blocks() {
  dd if="$1" bs="$2" skip="$3" count="$4" 2>/dev/null
}

# random FILE BYTES
random() {
  head -c "$2" /dev/urandom >"$1"
}

# tape ARGS: the tape files of the simulated drive (make, layout, data); see tape.py.
tape() {
  "$PYTHON" "$HERE/tape.py" "$@"
}

# expect_one_request COMMAND CDB NAME WORDS [TAPE_WORDS]: COMMAND sends the one request CDB to
# each kind of device, in both builds, and shows its line with the library's name of the operation
# code (WORDS, on a tape TAPE_WORDS); the JSON gives NAME, with WORDS beside it.
expect_one_request() {
  command=$1
  cdb=$2
  name=$3
  words=$4
  tape_words=${5:-$4}
  random "$WORK/cd.iso" $((16 * 2048))
  random "$WORK/mo.img" $((16 * 512))
  tape make "$WORK/t.tape" 0 FM
  for device in "" "--cdrom $WORK/cd.iso" "--optical $WORK/mo.img" "--tape $WORK/t.tape"; do
    for build in win9x win2000; do
      # shellcheck disable=SC2086
      expect_status 0 "$command $build $device" -- "$SIM" --build $build $device $command
      case $device in --tape*) shown=$tape_words ;; *) shown=$words ;; esac
      [ "$(cat "$WORK/out")" = "$shown: SRB_STATUS_SUCCESS, SCSI status GOOD (0x00)" ] ||
        fail "$command $build $device: printed $(cat "$WORK/out")"
    done
  done
  expect_status 0 "$command --json" -- "$SIM" --json --cdrom "$WORK/cd.iso" "$command"
  expect_json "$command --json" '
(r,) = d["requests"]
assert r["cdb"] == argv[0] and r["command"] == argv[1] and d["exit_status"] == 0, (r, argv)
assert r["sg_command"] == argv[2], r
' "$cdb" "$name" "$words"
  expect_status 1 "$command without a card" -- "$SIM" --no-card "$command"
  expect_err "$command without a card" "the driver found no adapter"
}
