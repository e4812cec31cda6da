#!/bin/busybox sh
# The guest's /init: runs brivane-port on the isa-ide channel at 0x180/0x386 for each case and
# prints one "RESULT <case> PASS|FAIL <detail>" line per case, then the sentinel. The device
# kind comes from the kernel command line (brivane.kind=disk or cdrom); /ref holds the image the
# drive was given, /ref/pattern the data of the write case.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
kind=$(sed -n 's/.*brivane\.kind=\([a-z]*\).*/\1/p' /proc/cmdline)
P=/bin/brivane-port
cases=0

result() { # case, PASS or FAIL, detail
  cases=$((cases + 1))
  echo "RESULT $1 $2 $3"
}

# Runs brivane-port with the build and options, output in /tmp/out and /tmp/err; a check of the
# port driver's own (a violation) always fails the case.
run() { # build, options, command...
  build=$1 opts=$2
  shift 2
  # The guest's uptime at each run, so that the log of a guest that stopped shows where.
  echo "RUN $(cut -d' ' -f1 /proc/uptime) $build \"$opts\" $*"
  # A run that hangs fails its case, not the whole boot.
  timeout -s KILL 60 $P --build "$build" --args "$opts" --quiet "$@" >/tmp/out 2>/tmp/err
  rc=$?
  [ $rc = 137 ] && echo "(killed after 60 s)" >>/tmp/err
  { echo "\$ brivane-port --build $build --args \"$opts\" $* (exit $rc)"; cat /tmp/out /tmp/err; } \
    >>/tmp/case
  if grep -q 'port driver:' /tmp/err; then
    rc=99
    echo "--- port driver checks failed: $build \"$opts\" $*"
    cat /tmp/err
  fi
  return $rc
}

check() { # case, condition, detail when it fails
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
bs=512
[ "$kind" = cdrom ] && bs=2048
for build in win9x win2000; do
  for opts in "noint" "noint nomult" "noint mult=8" "noint poll0"; do
    name="$build/$kind/$(echo "$opts" | tr ' ' '+')"
    run $build "$opts" info
    ok=$?
    expect="fixed disk"
    [ "$kind" = cdrom ] && expect="cdrom"
    grep -q "^device  *$expect" /tmp/out || ok=1
    check "$name/info" $ok "found: $(grep -m1 '^device' /tmp/out | tr -s ' ')"
    # The whole medium, compared byte for byte with the image.
    rm -f /tmp/dump
    run $build "$opts" dump -o /tmp/dump
    ok=$?
    cmp /tmp/dump $ref >/tmp/cmp 2>&1 || ok=1
    check "$name/dump" $ok "$(stat -c %s /tmp/dump 2>/dev/null) bytes equal to the image $(cat /tmp/cmp)"
    # A few blocks from inside, against the same blocks of the image.
    run $build "$opts" read 5 3 -o /tmp/read
    ok=$?
    dd if=$ref of=/tmp/want bs=$bs skip=5 count=3 2>/dev/null
    cmp /tmp/read /tmp/want >/tmp/cmp 2>&1 || ok=1
    check "$name/read" $ok "3 blocks at LBA 5 $(cat /tmp/cmp)"
  done

  name="$build/$kind"
  if [ "$kind" = disk ]; then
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
    run $build noint mode-sense --six
    ok=$?
    grep -q 'MODE SENSE(6): SRB_STATUS_SUCCESS' /tmp/out || ok=1
    check "$name/mode-sense6" $ok "emulated MODE SENSE(6)"
  else
    # The capabilities page, which every drive has (the drive need not know page 3Fh).
    run $build noint mode-sense --six 0x2A
    ok=$?
    grep -q 'MODE SENSE(6): SRB_STATUS_\(SUCCESS\|DATA_OVERRUN\)' /tmp/out || ok=1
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
done
echo "BRIVANE-QEMU-DONE $cases"
poweroff -f
