#!/bin/busybox sh
# The guest's /init: runs brivane-port on the isa-ide channel at 0x180/0x386 (IRQ 5) for each case
# and prints one "RESULT <case> PASS|FAIL <detail>" line per case, then the sentinel. The device
# kind comes from the kernel command line (brivane.kind=disk or cdrom); /ref holds the images the
# drives were given, /ref/pattern the data of the write case. A second channel at 0x1E8/0x3EE
# (IRQ 11) holds a device of the same kind whose medium fails at chosen sectors; for the CD-ROM a
# third at 0x168/0x36E (IRQ 10) a drive with no medium. Case names are build/host/kind/...: the
# host is "linked", the driver linked into brivane-port, or "file", the driver file of the same
# build (/win) run by brivane-port --image. Every case runs on both, and each run of the file is
# set beside the same run of the linked build: a different exit status, output (status, sense,
# discovery) or data fails the file's case.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
kind=$(sed -n 's/.*brivane\.kind=\([a-z]*\).*/\1/p' /proc/cmdline)
P=/bin/brivane-port
host=linked
# The runs of each pass are numbered; the linked build's outcomes are kept for the file's pass.
pass="" runs=0 differs=""
mkdir -p /tmp/linked /tmp/patterns
CARD_IRQ="--irq 5"
FAULTY="--task-file 0x1e8 --control 0x3ee --irq 11"
EMPTY="--task-file 0x168 --control 0x36e --irq 10"
cases=0
# What brivane-port is given to run the driver of the build on the host of the pass.
image_of() { # build
  if [ $host = file ]; then
    case $1 in
      win9x) echo "--image /win/brivane.mpd" ;;
      *) echo "--image /win/brivanew2.sys" ;;
    esac
  fi
}

result() { # case, PASS or FAIL, detail
  cases=$((cases + 1))
  echo "RESULT $1 $2 $3"
}

# A run's outcome as the two hosts must share it: the exit status, what it printed (but the
# library's name and the count of interrupts, which depend on the host) and each output file.
outcome() { # status, the run's arguments...
  echo "exit $1"
  shift
  sed -e '/^build  /d' -e '/"library":/d' -e '/"interrupts":/d' /tmp/out /tmp/err
  while [ $# -gt 1 ]; do
    [ "$1" = -o ] && { md5sum <"$2" 2>/dev/null || echo "no $2"; }
    shift
  done
}

# The linked pass keeps the outcome of its run; the file's pass compares its own with it.
compare_with_linked() { # status, the run's arguments...
  runs=$((runs + 1))
  outcome "$@" >/tmp/outcome
  kept=/tmp/linked/$pass.$runs
  if [ $host = linked ]; then
    mv /tmp/outcome $kept
  elif ! cmp -s $kept /tmp/outcome; then
    differs="$differs $runs"
    { echo "--- run $runs differs from the linked build's:"; diff $kept /tmp/outcome | head -40; } \
      >>/tmp/case
  fi
}

# Data a write case gives, the same on both hosts' passes.
pattern() { # name, bytes
  [ -f /tmp/patterns/$1 ] || head -c $2 /dev/urandom >/tmp/patterns/$1
  cp /tmp/patterns/$1 /tmp/pattern
}

# Runs brivane-port with the build and options on the pass's host, output in /tmp/out and
# /tmp/err; a check of the port driver's own (a violation) always fails the case.
run() { # build, options, command...
  build=$1 opts=$2
  shift 2
  # The guest's uptime at each run, so that the log of a guest that stopped shows where.
  echo "RUN $(cut -d' ' -f1 /proc/uptime) $host $build \"$opts\" $*"
  # A run that hangs fails its case, not the whole boot.
  # SIGTERM first: brivane-port puts the interrupt controller back on it.
  timeout -k 5 60 $P $(image_of $build) --build "$build" --args "$opts" --quiet "$@" >/tmp/out \
    2>/tmp/err
  rc=$?
  [ $rc = 143 ] || [ $rc = 137 ] && echo "(stopped after 60 s)" >>/tmp/err
  { echo "\$ brivane-port $(image_of $build) --build $build --args \"$opts\" $* (exit $rc)"
    cat /tmp/out /tmp/err; } >>/tmp/case
  compare_with_linked $rc "$@"
  if grep -q 'port driver:' /tmp/err; then
    rc=99
    echo "--- port driver checks failed: $build \"$opts\" $*"
    cat /tmp/err
  fi
  return $rc
}

check() { # case, condition, detail when it fails
  if [ $host = file ] && [ -n "$differs" ]; then
    set -- "$1" 1 "$3; runs$differs differ from the linked build's"
  fi
  differs=""
  if [ "$2" = 0 ]; then
    result "$1" PASS "$3"
  else
    result "$1" FAIL "$3"
    echo "--- $1"
    head -c 6000 /tmp/case
  fi
  : >/tmp/case
}

ref=/ref/$kind.img
if [ -n "${BRIVANE_GUEST_PROBE:-}" ]; then
  # What the device answers, for setting beside the models (not cases).
  $P --args noint info --trace - 2>&1 | head -150
  $P --args noint inquiry 2>&1
  $P --build win2000 --args noint info --json 2>&1 | grep -A70 identify
  for page in 0x01 0x0D 0x0E 0x2A 0x3F; do $P --args noint mode-sense --ten $page 2>&1; done
  $P --args noint scsi "03 00 00 00 12 00" --in 18 2>&1
  echo "BRIVANE-QEMU-DONE 0"
  poweroff -f
fi
# The interrupt controller's bytes the tool changes while it watches a line and must put back:
# both edge/level registers and both masks.
controller() {
  for at in 0x4d0 0x4d1 0x21 0xa1; do
    dd if=/dev/port bs=1 skip=$((at)) count=1 2>/dev/null | od -An -tx1 | tr -d ' \n'
  done
}
controller_at_boot=$(controller)

# Block LBA of the image, for comparing.
block_of() { # image, LBA, count, file
  dd if=$1 of=$4 bs=$bs skip=$2 count=$3 2>/dev/null
}

# "28 00 ..." for a READ(10) of one block at LBA.
read10() {
  printf '28 00 %02X %02X %02X %02X 00 00 01 00' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) \
    $(($1 >> 8 & 255)) $(($1 & 255))
}

bs=512
[ "$kind" = cdrom ] && bs=2048
option_sets="noint|noint nomult|noint mult=8|noint poll0||nomult|mult=8|poll0|pio"
[ "$kind" = disk ] && option_sets="$option_sets|mult=16|mult=2"
# The interrupt line and the case name's part for an option set.
option_set() { # options
  # Without "noint" the driver keeps IRQ 5, delivered through the interrupt controller.
  case " $1 " in
    *" noint "*) irq="" mode=$(echo "$1" | tr ' ' '+') ;;
    *) irq=$CARD_IRQ mode=$(echo "int $1" | sed 's/ *$//' | tr ' ' '+') ;;
  esac
  name="$build/$host/$kind/$mode"
}

# The cases of one build on the pass's host that leave the card's medium as it is.
build_cases() {
  IFS='|'
  set -- $option_sets
  unset IFS
  for opts in "$@"; do
    option_set "$opts"
    run $build "$opts" $irq info
    ok=$?
    expect="fixed disk"
    [ "$kind" = cdrom ] && expect="cdrom"
    grep -q "^device  *$expect" /tmp/out || ok=1
    check "$name/info" $ok "found: $(grep -m1 '^device' /tmp/out | tr -s ' ')"
    # The whole medium, compared byte for byte with the image.
    rm -f /tmp/dump
    run $build "$opts" $irq dump -o /tmp/dump
    ok=$?
    cmp /tmp/dump $ref >/tmp/cmp 2>&1 || ok=1
    check "$name/dump" $ok "$(stat -c %s /tmp/dump 2>/dev/null) bytes equal to the image $(cat /tmp/cmp)"
    # A few blocks from inside, against the same blocks of the image.
    run $build "$opts" $irq read 5 3 -o /tmp/read
    ok=$?
    block_of $ref 5 3 /tmp/want
    cmp /tmp/read /tmp/want >/tmp/cmp 2>&1 || ok=1
    check "$name/read" $ok "3 blocks at LBA 5 $(cat /tmp/cmp)"
  done

  # The interrupts reach the driver: the request counts those delivered while it ran.
  name="$build/$host/$kind"
  run $build "" $CARD_IRQ --json scsi "$(read10 5)" --in $bs
  ok=$?
  grep -q '"interrupts": [1-9]' /tmp/out || ok=1
  check "$name/int/delivered" $ok "READ(10) of one block: $(grep -m1 -o '"interrupts": [0-9]*' /tmp/out)"

  name="$build/$host/$kind/noint"
  if [ "$kind" = disk ]; then
    run $build noint mode-sense --six
    ok=$?
    grep -q 'Mode sense(6): SRB_STATUS_SUCCESS' /tmp/out || ok=1
    check "$name/mode-sense6" $ok "emulated MODE SENSE(6)"
  else
    # The capabilities page, which every drive has (the drive need not know page 3Fh).
    run $build noint mode-sense --six 0x2A
    ok=$?
    grep -q 'Mode sense(6): SRB_STATUS_\(SUCCESS\|DATA_OVERRUN\)' /tmp/out || ok=1
    grep -q 'page 0x2A' /tmp/out || ok=1
    check "$name/mode-sense6" $ok "sent as MODE SENSE(10), converted back: $(grep -m1 'mode data length' /tmp/out)"
  fi
  # Errors must come back as errors: an opcode no device has, the block after the medium's last
  # (the Windows 2000 build reports a CD-ROM's capacity as the largest LBA, so the medium's own
  # size decides).
  end=$(($(stat -c %s $ref) / bs))
  past="28 00 $(printf '%02X %02X %02X %02X' $((end >> 24 & 255)) $((end >> 16 & 255)) $((end >> 8 & 255)) $((end & 255))) 00 00 01 00"
  run $build noint scsi "FF 00 00 00 00 00 00 00 00 00"
  rc=$?
  ok=0
  [ $rc = 1 ] || ok=1
  grep -q 'SRB_STATUS_SUCCESS' /tmp/out && ok=1
  check "$name/invalid-opcode" $ok "$(head -1 /tmp/out)"
  run $build noint scsi "$past" --in $bs
  rc=$?
  ok=0
  [ $rc = 1 ] || ok=1
  grep -q 'SRB_STATUS_SUCCESS' /tmp/out && ok=1
  check "$name/read-past-end" $ok "LBA $end: $(head -1 /tmp/out)"

  # Errors QEMU's block layer injects on the second channel's medium (tests/qemu/run.sh): the
  # request that meets one fails, whatever sense QEMU gives, and claims no byte; those before and
  # after succeed; a dump stops there and names the blocks of the request that failed.
  name="$build/$host/$kind/faults"
  faulty=/ref/faulty-$kind.img
  bad=1000
  [ "$kind" = cdrom ] && bad=100
  for lba in $((bad - 1)) $((bad + 1)); do
    where=before
    [ $lba -gt $bad ] && where=after
    run $build "" $FAULTY read $lba 1 -o /tmp/read
    ok=$?
    block_of $faulty $lba 1 /tmp/want
    cmp /tmp/read /tmp/want >/tmp/cmp 2>&1 || ok=1
    check "$name/read-$where" $ok "LBA $lba equal to the image $(cat /tmp/cmp)"
  done
  run $build "" $FAULTY scsi "$(read10 $bad)" --in $bs
  rc=$?
  ok=0
  [ $rc = 1 ] || ok=1
  grep -q 'SRB_STATUS_SUCCESS' /tmp/out && ok=1
  grep -q '^data in: none the device vouched for' /tmp/out || ok=1
  check "$name/read-error" $ok "LBA $bad: $(head -1 /tmp/out), $(sed -n 's/^ *sense: //p' /tmp/out | head -1)"
  rm -f /tmp/dump
  run $build "" $FAULTY dump -o /tmp/dump
  rc=$?
  ok=0
  [ $rc = 1 ] || ok=1
  # The request that met the bad block is read again a block at a time: the dump names the bad
  # block itself and holds every block before it, byte for byte.
  stopped=$(sed -n 's/.*stopped at block \([0-9]*\): its read failed.*/\1/p' /tmp/err)
  [ "${stopped:--1}" = $bad ] || ok=1
  got=$(stat -c %s /tmp/dump 2>/dev/null || echo 0)
  [ "$got" = $((bad * bs)) ] || ok=1
  block_of $faulty 0 $bad /tmp/want
  cmp /tmp/dump /tmp/want >/tmp/cmp 2>&1 || ok=1
  check "$name/dump-stops" $ok "$(grep -m1 'stopped at' /tmp/err | sed 's/^[^:]*: //'); $got bytes equal to the image $(cat /tmp/cmp)"
  if [ "$kind" = disk ]; then
    pattern $build.faulty 512
    run $build "" $FAULTY write 1500 -i /tmp/pattern
    rc=$?
    ok=0
    [ $rc = 1 ] || ok=1
    grep -q 'SRB_STATUS_SUCCESS' /tmp/out && ok=1
    first=$(head -1 /tmp/out)
    for lba in 1499 1501; do
      run $build "" $FAULTY write $lba -i /tmp/pattern || ok=1
      run $build "" $FAULTY read $lba 1 -o /tmp/back || ok=1
      cmp /tmp/back /tmp/pattern >/tmp/cmp 2>&1 || ok=1
    done
    check "$name/write-error" $ok "LBA 1500: $first; LBA 1499 and 1501 written and read back $(cat /tmp/cmp)"
  else
    # A drive with no medium: what needs the medium fails NOT READY, MEDIUM NOT PRESENT.
    name="$build/$host/$kind/empty"
    not_ready='Not Ready (key 2), ASC/ASCQ 3A/00'
    run $build "" $EMPTY tur
    rc=$?
    ok=0
    [ $rc = 1 ] || ok=1
    grep -q "$not_ready" /tmp/out || ok=1
    check "$name/tur" $ok "$(head -1 /tmp/out), $(sed -n 's/^ *sense: //p' /tmp/out | head -1)"
    run $build "" $EMPTY scsi "$(read10 0)" --in 2048
    rc=$?
    ok=0
    [ $rc = 1 ] || ok=1
    grep -q "$not_ready" /tmp/out || ok=1
    grep -q 'SRB_STATUS_SUCCESS' /tmp/out && ok=1
    check "$name/read10" $ok "$(head -1 /tmp/out), $(sed -n 's/^ *sense: //p' /tmp/out | head -1)"
    run $build "" $EMPTY info
    ok=$?
    grep -q '^device  *cdrom' /tmp/out || ok=1
    run $build "" $EMPTY inquiry || ok=1
    grep -q 'Inquiry: SRB_STATUS_SUCCESS' /tmp/out || ok=1
    check "$name/info+inquiry" $ok "found: $(grep -m1 '^vendor' /tmp/out)"
    ok=0
    for command in capacity "dump -o /tmp/dump" "read 0 1 -o /tmp/read"; do
      run $build "" $EMPTY $command && ok=1
      grep -q 'SRB_STATUS_SUCCESS' /tmp/out && ok=1
    done
    check "$name/nothing-needs-medium" $ok "capacity, dump and read fail"

    # A media change inside one session (batch), at a pause the host answers with the change
    # (tests/qemu/media_change.py). QEMU reports it on the next command as NOT READY, MEDIUM
    # NOT PRESENT and on the one after as UNIT ATTENTION, MEDIUM MAY HAVE CHANGED (06/28).
    name="$build/$host/$kind/media-change"
    unit_attention='Unit Attention (key 6), ASC/ASCQ 28/00'
    for first in tur mode-sense; do
      medium=new want=/ref/new.iso
      [ $first = mode-sense ] && first="mode-sense 0x2A" medium=original want=/ref/cdrom.img
      rm -f /tmp/new
      echo "RUN $(cut -d' ' -f1 /proc/uptime) $build batch: change to $medium, then $first"
      { timeout -k 5 60 $P $(image_of $build) --build $build --quiet $CARD_IRQ batch -k tur \
        "pause \"BRIVANE-QEMU-CHANGE $medium\"" "$first" tur tur "dump -o /tmp/new" \
        >/tmp/out; echo $? >/tmp/rc; } 2>&1 | tee /tmp/err
      { echo "\$ brivane-port $(image_of $build) batch ... (exit $(cat /tmp/rc))"; cat /tmp/out; } \
        >>/tmp/case
      compare_with_linked $(cat /tmp/rc) -o /tmp/new
      ok=0
      grep -q 'port driver:' /tmp/err && ok=1
      # The lines of each step after the pause, one paragraph per step.
      sed -n '/^> pause/,$p' /tmp/out | sed 1,2d >/tmp/after
      step1=$(sed -n '1,/^> /p' /tmp/after)
      echo "$step1" | grep -q 'CHECK CONDITION' || ok=1
      echo "$step1" | grep -q 'SRB_STATUS_SUCCESS' && ok=1
      # 06/28 before the first command that succeeds.
      sed -n "1,/SRB_STATUS_SUCCESS/p" /tmp/after | grep -q "$unit_attention" || ok=1
      [ "$first" = tur ] || echo "$step1" | grep -q "$unit_attention" || ok=1
      cmp /tmp/new $want >/tmp/cmp 2>&1 || ok=1
      check "$name/$(echo $first | cut -d' ' -f1)-first" $ok "to $medium, $first: $(echo "$step1" | sed -n 's/^ *sense: //p' | head -1); then $(grep -c "$unit_attention" /tmp/after)x 06/28; new medium equal $(cat /tmp/cmp)"
    done
  fi
}

# The disk's writes, once both hosts have read the medium as it was, so that the two read the same
# bytes: fresh data at a place of its own for each interrupt set, and the host's pattern, which it
# finds in its image afterwards. Each host writes the same data.
write_cases() {
  written=0
  IFS='|'
  set -- $option_sets
  unset IFS
  for opts in "$@"; do
    option_set "$opts"
    if [ -n "$irq" ]; then
      # Fresh data at a place of its own, read back and verified; the image follows it.
      at=$((1000 + 16 * written))
      [ $build = win2000 ] && at=$((3000 + 16 * written))
      written=$((written + 1))
      pattern $build.$at $((16 * 512))
      run $build "$opts" $irq write $at -i /tmp/pattern
      ok=$?
      run $build "$opts" $irq read $at 16 -o /tmp/back || ok=1
      cmp /tmp/back /tmp/pattern >/tmp/cmp 2>&1 || ok=1
      run $build "$opts" $irq verify $at 16 || ok=1
      check "$name/write+read-back+verify" $ok "16 blocks at LBA $at $(cat /tmp/cmp)"
      dd if=/tmp/pattern of=$ref bs=512 seek=$at conv=notrunc 2>/dev/null
    fi
  done
  name="$build/$host/$kind/noint"
  # Write, read back, verify; the host compares its image afterwards as well.
  at=200
  [ $build = win2000 ] && at=300
  run $build noint write $at -i /ref/pattern.$build
  ok=$?
  run $build noint read $at 16 -o /tmp/back || ok=1
  cmp /tmp/back /ref/pattern.$build >/tmp/cmp 2>&1 || ok=1
  run $build noint verify $at 16 || ok=1
  check "$name/write+read-back+verify" $ok "16 blocks at LBA $at $(cat /tmp/cmp)"
  # The medium holds the pattern now: the later cases compare against that.
  dd if=/ref/pattern.$build of=$ref bs=512 seek=$at conv=notrunc 2>/dev/null
}

for build in win9x win2000; do
  for host in linked file; do
    pass=$build runs=0
    build_cases
  done
  [ "$kind" = disk ] || continue
  for host in linked file; do
    pass=$build.writes runs=0
    write_cases
  done
done

# The driver file for Windows 2000 as a user runs it: the default options on the card's line, a
# copy of the disc.
if [ "$kind" = cdrom ]; then
  host=file
  rm -f /tmp/copy.iso
  echo "RUN $(cut -d' ' -f1 /proc/uptime) copy of the disc"
  # The card's line comes from the machine's setting, so the command is the user's own.
  BRIVANE_PORT_IRQ=${CARD_IRQ#--irq } timeout -k 5 60 $P --image /win/brivanew2.sys --args "" \
    dump -o /tmp/copy.iso >/tmp/out 2>/tmp/err
  ok=$?
  { echo "\$ BRIVANE_PORT_IRQ=${CARD_IRQ#--irq } brivane-port --image /win/brivanew2.sys --args \"\" dump -o copy.iso (exit $ok)"
    cat /tmp/out /tmp/err; } >>/tmp/case
  grep -q 'port driver:' /tmp/err && ok=1
  cmp /tmp/copy.iso $ref >/tmp/cmp 2>&1 || ok=1
  check "win2000/file/cdrom/copy-iso" $ok "$(stat -c %s /tmp/copy.iso 2>/dev/null) bytes equal to the disc $(cat /tmp/cmp)"
fi

# The interrupt controller as the tool found it: after every run above, and after one stopped by
# SIGTERM while it watched the line; on each host.
controller_cases() {
  name="$kind/$host/controller"
  check "$name/restored-after-runs" $([ "$(controller)" = "$controller_at_boot" ]; echo $?) \
    "ELCR and masks $(controller), at boot $controller_at_boot"
  rm -f /tmp/hold
  mkfifo /tmp/hold
  $P $(image_of win9x) --quiet $CARD_IRQ batch info "pause holding" <>/tmp/hold >/tmp/out 2>/tmp/err &
  pid=$!
  sleep 2
  during=$(controller)
  kill -TERM $pid
  wait $pid
  rc=$?
  ok=0
  [ $rc = 143 ] || ok=1
  # While it watched: IRQ 5 level-triggered (ELCR 4D0h bit 5) and masked (21h bit 5).
  [ $(($(echo 0x${during%??????}) & 0x20)) != 0 ] || ok=1
  [ "$(controller)" = "$controller_at_boot" ] || ok=1
  check "$name/restored-after-sigterm" $ok "during the run $during, after SIGTERM $(controller), at boot $controller_at_boot"
  # A controller whose ports another driver claims is not touched: the driver needs "noint".
  { cat /proc/ioports; echo "  0020-0021 : other-pic"; } >/tmp/claimed
  run win9x "" $CARD_IRQ --ioports /tmp/claimed info
  rc=$?
  ok=0
  [ $rc = 2 ] || ok=1
  grep -q 'held by "other-pic".*noint' /tmp/err || ok=1
  refused=$(head -1 /tmp/err | cut -c1-150)
  run win9x noint $CARD_IRQ --ioports /tmp/claimed info || ok=1
  [ "$(controller)" = "$controller_at_boot" ] || ok=1
  check "$name/claimed-needs-noint" $ok "$refused"
  run win9x "" --irq 2 info
  rc=$?
  ok=0
  [ $rc = 2 ] || ok=1
  grep -q 'cannot be switched to level-triggered' /tmp/err || ok=1
  check "$name/edge-only-line" $ok "$(head -1 /tmp/err | cut -c1-150)"
}

for host in linked file; do
  pass=controller runs=0
  controller_cases
done
echo "BRIVANE-QEMU-DONE $cases"
poweroff -f
