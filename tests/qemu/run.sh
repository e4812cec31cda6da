#!/bin/sh
# Boots a small Linux guest in QEMU with an isa-ide channel at 0x180/0x386 (the card's ports),
# once with a disk image on it and once with a CD-ROM medium, and runs brivane-port there for
# every case (guest.sh). Prints a table of PASS/FAIL per case; exits 1 when any case failed or a
# boot did not finish.
#
#   tests/qemu/run.sh BRIVANE_PORT WORK_DIR
#
# The kernel is the newest /boot/vmlinuz-* of a Debian linux-image package; its ATA drivers are
# modules, none of which is in the initramfs, so nothing but brivane-port touches the channel.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
port=$1
work=$2
timeout_seconds=${QEMU_TIMEOUT:-240}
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
mkdir -p "$work/root/bin" "$work/root/ref" "$work/root/dev" "$work/root/proc" "$work/root/tmp"
# The drives' media in memory where the machine has a tmpfs: a read QEMU's drive waits for on a
# busy disk holds the guest's device busy, and a reset then waits for it with the guest stopped.
media=$(mktemp -d /dev/shm/brivane-qemu.XXXXXX 2>/dev/null) || media=$work
[ "$media" = "$work" ] || trap 'rm -rf "$media"' EXIT
cp "$busybox" "$work/root/bin/busybox"
cp "$port" "$work/root/bin/brivane-port"
strip --strip-debug "$work/root/bin/brivane-port" 2>/dev/null || true
cp "$here/guest.sh" "$work/root/init"
chmod +x "$work/root/init"

# Random media: a byte the driver misplaces shows. The disk is 8 cylinders of 16 heads x 63
# sectors, its geometry given to the drive, so that both builds' capacities cover all of it.
head -c $((8 * 16 * 63 * 512)) /dev/urandom >"$media/disk.img"
head -c $((1024 * 2048)) /dev/urandom >"$media/cdrom.img"
head -c $((16 * 512)) /dev/urandom >"$work/root/ref/pattern.win9x"
head -c $((16 * 512)) /dev/urandom >"$work/root/ref/pattern.win2000"
cp "$media/disk.img" "$work/root/ref/disk.img"
cp "$media/cdrom.img" "$work/root/ref/cdrom.img"
(cd "$work/root" && find . | cpio -o -H newc --quiet) >"$work/initramfs.cpio"

boot() { # kind, drive options...
  kind=$1
  shift
  start=$(date +%s)
  timeout "$timeout_seconds" "$qemu" -M pc -m 256 -nodefaults -display none -no-reboot \
    -accel "$accel" -serial stdio -monitor "unix:$work/$kind.monitor,server=on,wait=off" \
    -kernel "$kernel" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 quiet panic=-1 brivane.kind=$kind ${QEMU_APPEND:-}" \
    -device isa-ide,iobase=0x180,iobase2=0x386,irq=5,id=card "$@" \
    </dev/null >"$work/$kind.log" 2>&1 || true
  echo "$kind: boot and cases took $(($(date +%s) - start)) s" >>"$work/times"
}

: >"$work/times"
# The two boots run side by side (one core each); QEMU_KINDS picks one of them.
kinds=${QEMU_KINDS:-disk cdrom}
for kind in $kinds; do
  case $kind in
    disk) boot disk -drive if=none,id=d0,file="$media/disk.img",format=raw \
      -device ide-hd,drive=d0,bus=card.0,cyls=8,heads=16,secs=63 & ;;
    cdrom) boot cdrom -drive if=none,id=c0,file="$media/cdrom.img",format=raw,media=cdrom,readonly=on \
      -device ide-cd,drive=c0,bus=card.0 & ;;
  esac
done
wait

failed=0
table="$work/table"
: >"$table"
# Every case of guest.sh: per build, 3 for each of its 4 option sets, and the device's own (a
# disk 4, a CD-ROM 3).
for kind in $kinds; do
  log="$work/$kind.log"
  tr -d '\r' <"$log" | sed -n 's/^RESULT \([^ ]*\) \(PASS\|FAIL\) \(.*\)$/\1|\2|\3/p' >>"$table"
  done_line=$(tr -d '\r' <"$log" | sed -n 's/^BRIVANE-QEMU-DONE \([0-9]*\)$/\1/p')
  if [ -z "$done_line" ]; then
    echo "$kind/boot|FAIL|the guest did not finish (see $log)" >>"$table"
  else
    want=30
    [ $kind = disk ] && want=32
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
echo "qemu-test: $passed passed, $failures failed"
if [ "$failures" != 0 ]; then
  for kind in $kinds; do
    if grep -q '^---' "$work/$kind.log"; then
      echo "== $kind guest output of the failed cases"
      tr -d '\r' <"$work/$kind.log" | sed -n '/^---/,/^RESULT/p' | head -200
    fi
  done
  exit 1
fi
