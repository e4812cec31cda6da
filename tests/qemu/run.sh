#!/bin/sh
# Boots a small Linux guest in QEMU with an isa-ide channel at 0x180/0x386 (the card's ports),
# once with a disk image on it and once with a CD-ROM medium, and runs brivane-port there for
# every case (guest.sh). Prints a table of PASS/FAIL per case; exits 1 when any case failed or a
# guest did not finish twice (QEMU_TIMEOUT seconds in all, QEMU_SILENCE without a line).
#
#   tests/qemu/run.sh BRIVANE_PORT WORK_DIR [WINDOWS_DIR]
#
# Beside BRIVANE_PORT the guest gets brivane-port32, which runs the driver files of WINDOWS_DIR
# (by default ../windows of BRIVANE_PORT's directory), and the files themselves in /win.
#
# The kernel is the newest /boot/vmlinuz-* of a Debian linux-image package; its ATA drivers are
# modules, none of which is in the initramfs, so nothing but brivane-port touches the channel.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
port=$1
work=$2
port32=$(dirname "$port")/brivane-port32
windows=${3:-$(dirname "$port")/../windows}
timeout_seconds=${QEMU_TIMEOUT:-420}
silence_seconds=${QEMU_SILENCE:-90}
# TCG by default: a /dev/kvm is no promise that hardware virtualisation works (in a container it
# may hang the guest). QEMU_ACCEL=kvm uses it where it does.
accel=${QEMU_ACCEL:-tcg}

kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -1)
[ -n "$kernel" ] || { echo "qemu-test: no kernel under /boot (linux-image-amd64)"; exit 1; }
busybox=/bin/busybox
file -L "$busybox" 2>/dev/null | grep -q 'statically linked' ||
  { echo "qemu-test: $busybox is not the static busybox (busybox-static)"; exit 1; }
qemu=$(command -v qemu-system-x86_64) || { echo "qemu-test: no qemu-system-x86_64"; exit 1; }

rm -rf "$work"
mkdir -p "$work/root/bin" "$work/root/ref" "$work/root/dev" "$work/root/proc" "$work/root/tmp" \
  "$work/root/win"
# The drives' media in memory where the machine has a tmpfs: a read QEMU's drive waits for on a
# busy disk holds the guest's device busy, and a reset then waits for it with the guest stopped.
media=$(mktemp -d /dev/shm/brivane-qemu.XXXXXX 2>/dev/null) || media=$work
[ "$media" = "$work" ] || trap 'rm -rf "$media"' EXIT
cp "$busybox" "$work/root/bin/busybox"
cp "$port" "$work/root/bin/brivane-port"
cp "$port32" "$work/root/bin/brivane-port32"
strip --strip-debug "$work/root/bin/brivane-port" "$work/root/bin/brivane-port32" 2>/dev/null || true
cp "$windows/brivane.mpd" "$windows/brivanew2.sys" "$work/root/win/"
cp "$here/guest.sh" "$work/root/init"
chmod +x "$work/root/init"

# Random media: a byte the driver misplaces shows. The disk is 8 cylinders of 16 heads x 63
# sectors, its geometry given to the drive, so that both builds' capacities cover all of it.
head -c $((8 * 16 * 63 * 512)) /dev/urandom >"$media/disk.img"
head -c $((1024 * 2048)) /dev/urandom >"$media/cdrom.img"
# The second channel's media, with read and write errors injected by QEMU's blkdebug at the
# sectors below (a disk of 2 cylinders, a CD-ROM of 256 blocks); the CD-ROM's media for the
# changes the guest asks for.
head -c $((2 * 16 * 63 * 512)) /dev/urandom >"$media/faulty-disk.img"
head -c $((256 * 2048)) /dev/urandom >"$media/faulty-cdrom.img"
# A change goes to "new" and back to "original", so that each build's cases find the medium
# they compare against.
head -c $((256 * 2048)) /dev/urandom >"$media/new.iso"
cp "$media/new.iso" "$work/root/ref/new.iso"
cp "$media/cdrom.img" "$media/original.iso"
blkdebug_rules() { # read sector, write sector
  printf '[inject-error]\nevent = "read_aio"\niotype = "read"\nerrno = "5"\nsector = "%s"\n\n' "$1"
  printf '[inject-error]\nevent = "write_aio"\niotype = "write"\nerrno = "5"\nsector = "%s"\n' "$2"
}
# Disk: reads of LBA 1000 and writes of LBA 1500 fail; CD-ROM: reads of block 100.
blkdebug_rules 1000 1500 >"$media/faulty-disk.rules"
blkdebug_rules $((100 * 4)) 0 >"$media/faulty-cdrom.rules"
head -c $((16 * 512)) /dev/urandom >"$work/root/ref/pattern.win9x"
head -c $((16 * 512)) /dev/urandom >"$work/root/ref/pattern.win2000"
cp "$media/disk.img" "$work/root/ref/disk.img"
cp "$media/cdrom.img" "$work/root/ref/cdrom.img"
cp "$media/faulty-disk.img" "$media/faulty-cdrom.img" "$work/root/ref/"
(cd "$work/root" && find . | cpio -o -H newc --quiet) >"$work/initramfs.cpio"

# What a guest that has not finished is doing, from QEMU's monitor, before it is stopped: its
# run state and where its processor is (a busy wait in brivane-port, the kernel idle, or QEMU
# itself holding the guest in a device).
snapshot() { # kind
  command -v python3 >/dev/null || return 0
  python3 - "$work/$1.monitor" <<'PY' >"$work/$1.hung" 2>&1 || true
import re, socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.settimeout(5)
s.connect(sys.argv[1])
def ask(command):
    s.sendall(command.encode() + b"\n")
    time.sleep(0.5)
    out = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
            if out.endswith(b"(qemu) "):
                break
    except socket.timeout:
        pass
    return out.decode(errors="replace")
ask("")
# The monitor echoes each key with cursor moves: the answer is what follows the echo's line.
for command, lines in (("info status", 1), ("info registers", 6)):
    answer = re.sub(r"\x1b\[[0-9]*[A-Za-z]", "", ask(command).replace("\r", ""))
    kept = [l for l in answer.split("\n")[1:] if l.strip() and not l.startswith("(qemu)")]
    print("\n".join(kept[:lines]))
PY
}

boot() { # kind, drive options...
  kind=$1
  shift
  start=$(date +%s)
  # The console's input is a FIFO: the media changer answers the guest there.
  rm -f "$work/$kind.console"
  mkfifo "$work/$kind.console"
  : >"$work/$kind.log"
  "$qemu" -M pc -m 256 -nodefaults -display none -no-reboot \
    -accel "$accel" -serial stdio -monitor "unix:$work/$kind.monitor,server=on,wait=off" \
    -qmp "unix:$work/$kind.qmp,server=on,wait=off" \
    -kernel "$kernel" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 quiet panic=-1 brivane.kind=$kind ${QEMU_APPEND:-}" \
    -device isa-ide,iobase=0x180,iobase2=0x386,irq=5,id=card "$@" \
    <>"$work/$kind.console" >"$work/$kind.log" 2>&1 &
  qemu_pid=$!
  changer_pid=""
  if [ $kind = cdrom ]; then
    python3 "$here/media_change.py" "$work/$kind.log" "$work/$kind.qmp" "$work/$kind.console" \
      "$media" 2>>"$work/$kind.changer" &
    changer_pid=$!
  fi
  # Every run prints a line and ends within 60 s of the guest's clock: a log silent for longer
  # than QEMU_SILENCE seconds belongs to a guest that stands still.
  size=0 quiet_since=$start
  while kill -0 $qemu_pid 2>/dev/null; do
    now=$(date +%s)
    new_size=$(stat -c %s "$work/$kind.log" 2>/dev/null || echo 0)
    [ "$new_size" = "$size" ] || { size=$new_size quiet_since=$now; }
    if [ $((now - start)) -ge "$timeout_seconds" ] || [ $((now - quiet_since)) -ge "$silence_seconds" ]; then
      echo "$kind: stopped after $((now - start)) s, $((now - quiet_since)) s without a line" >>"$work/times"
      snapshot "$kind"
      kill $qemu_pid 2>/dev/null || true
      break
    fi
    sleep 1
  done
  wait $qemu_pid 2>/dev/null || true
  [ -z "$changer_pid" ] || { kill $changer_pid 2>/dev/null; wait $changer_pid 2>/dev/null; } || true
  echo "$kind: boot and cases took $(($(date +%s) - start)) s" >>"$work/times"
}

finished() { # kind
  tr -d '\r' <"$work/$1.log" | grep -q '^BRIVANE-QEMU-DONE '
}

# The card's channel holds the device of the kind; a second channel at 0x1E8/0x3EE on IRQ 11
# the same kind of device on a medium with injected errors, and for the CD-ROM a third at
# 0x168/0x36E on IRQ 10 a drive with no medium.
faulty="-device isa-ide,iobase=0x1e8,iobase2=0x3ee,irq=11,id=faulty"
errors="format=raw,rerror=report,werror=report"
boot_kind() { # kind
  case $1 in
    disk) boot disk -drive if=none,id=d0,file="$media/disk.img",format=raw \
      -device ide-hd,drive=d0,bus=card.0,cyls=8,heads=16,secs=63 \
      $faulty -drive if=none,id=f0,file="blkdebug:$media/faulty-disk.rules:$media/faulty-disk.img",$errors \
      -device ide-hd,drive=f0,bus=faulty.0,cyls=2,heads=16,secs=63 ;;
    cdrom) boot cdrom -drive if=none,id=c0,file="$media/cdrom.img",format=raw,media=cdrom,readonly=on \
      -device ide-cd,drive=c0,bus=card.0,id=cd0 \
      $faulty -drive if=none,id=f0,file="blkdebug:$media/faulty-cdrom.rules:$media/faulty-cdrom.img",$errors,media=cdrom,readonly=on \
      -device ide-cd,drive=f0,bus=faulty.0 \
      -device isa-ide,iobase=0x168,iobase2=0x36e,irq=10,id=empty \
      -drive if=none,id=e0,media=cdrom -device ide-cd,drive=e0,bus=empty.0 ;;
  esac
}

: >"$work/times"
# The two boots run side by side (one core each); QEMU_KINDS picks one of them.
kinds=${QEMU_KINDS:-disk cdrom}
for kind in $kinds; do
  boot_kind "$kind" &
done
wait

show_standstill() { # kind, how often ("" or " again")
  echo "== $1: the guest did not finish$2; its last lines:"
  tr -d '\r' <"$work/$1.log" | tail -25
  if [ -s "$work/$1.hung" ]; then
    echo "== $1: QEMU's monitor then"
    cat "$work/$1.hung"
  fi
}

# A guest that did not finish is shown (the last lines it printed, what the monitor saw) and
# booted once more on fresh media, alone: QEMU under software emulation on a loaded machine has
# been seen to stop a guest for minutes. A guest that does not finish twice fails.
retried=""
for kind in $kinds; do
  finished "$kind" && continue
  show_standstill "$kind" ""
  mv "$work/$kind.log" "$work/$kind.first.log"
  cp "$work/root/ref/$kind.img" "$media/$kind.img"
  boot_kind "$kind"
  retried="$retried $kind"
done

failed=0
table="$work/table"
: >"$table"
# Every case of guest.sh: per build and host (linked, file), 3 for each option set (4 with
# "noint", 5 with the interrupt, a disk's 2 more), a write for each of the disk's interrupt sets,
# the interrupt delivered, the device's own (a disk 4, a CD-ROM 3), the injected faults (a disk 5,
# a CD-ROM 4), the empty drive (4) and the media changes (2); the interrupt controller's 4 per
# host; and for the CD-ROM the copy of the disc with the Windows 2000 file.
for kind in $kinds; do
  log="$work/$kind.log"
  tr -d '\r' <"$log" | sed -n 's/^RESULT \([^ ]*\) \(PASS\|FAIL\) \(.*\)$/\1|\2|\3/p' >>"$table"
  done_line=$(tr -d '\r' <"$log" | sed -n 's/^BRIVANE-QEMU-DONE \([0-9]*\)$/\1/p')
  if [ -z "$done_line" ]; then
    echo "$kind/boot|FAIL|the guest did not finish (see $log)" >>"$table"
  else
    want=173
    [ $kind = disk ] && want=208
    [ "$done_line" = $want ] ||
      echo "$kind/boot|FAIL|the guest ran $done_line cases, not $want" >>"$table"
  fi
done
# What the writes left on the drive's image, read on the host side.
case " $kinds " in *" disk "*) checks="win9x win2000" ;; *) checks="" ;; esac
for build in $checks; do
  at=200
  [ $build = win2000 ] && at=300
  if dd if="$media/disk.img" bs=512 skip=$at count=16 2>/dev/null | cmp -s - "$work/root/ref/pattern.$build"; then
    echo "$build/disk/image-holds-the-write|PASS|LBA $at-$((at + 15)) of the host's image hold the data written" >>"$table"
  else
    echo "$build/disk/image-holds-the-write|FAIL|LBA $at-$((at + 15)) of the host's image differ from the data written" >>"$table"
  fi
done

printf '%-44s %-5s %s\n' "case" "" "detail"
sort "$table" | while IFS='|' read -r name verdict detail; do
  printf '%-44s %-5s %s\n' "$name" "$verdict" "$detail"
done
passed=$(grep -c '|PASS|' "$table" || true)
failures=$(grep -c '|FAIL|' "$table" || true)
cat "$work/times"
[ -z "$retried" ] || echo "qemu-test: booted again after a guest did not finish:$retried"
echo "qemu-test: $passed passed, $failures failed"
if [ "$failures" != 0 ]; then
  for kind in $kinds; do
    if grep -q '^---' "$work/$kind.log"; then
      echo "== $kind guest output of the failed cases"
      tr -d '\r' <"$work/$kind.log" | sed -n '/^---/,/^RESULT/p' | head -200
    fi
    if ! finished "$kind"; then
      show_standstill "$kind" " again"
    fi
  done
  exit 1
fi
