#!/bin/sh
# io_ratios.sh IMAGE [CORE]: the tool's whole-medium transfers against dd on the same image, the
# page cache warm for both, each figure the median of 9 runs pinned to CORE (default 0):
#   dump IMAGE              / dd if=IMAGE bs=64k
#   restore IMAGE to a copy / dd bs=64k conv=notrunc,fsync onto the same copy
#   the same through the driver file (brivane-sim32 --image) / brivane-sim32 linked / brivane-sim
# Run from a build tree's parent (build/bin, build/windows); the Windows 2000 build reads the whole
# medium (the Windows 9x build stops at the identify geometry's last sector).
set -e
image=$1
core=${2:-0}
[ -f "$image" ] || { echo "usage: $0 IMAGE [CORE]" >&2; exit 2; }
sim=build/bin/brivane-sim
sim32=build/bin/brivane-sim32
file=build/windows/brivanew2.sys
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
target=$work/target.img
out=$work/out.img
cp "$image" "$target"
cat "$image" "$target" >/dev/null

# Seconds of one run, its output file gone before it (dd and the tool both create theirs).
seconds() {
  rm -f "$out"
  start=$(date +%s%N)
  taskset -c "$core" "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() {
  for i in 1 2 3 4 5 6 7 8 9; do seconds "$@"; done | sort -n | sed -n 5p
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

dd_dump=$(median dd if="$image" of="$out" bs=64k)
dd_restore=$(median dd if="$image" of="$target" bs=64k conv=notrunc,fsync)
dump=$(median "$sim" --build win2000 --disk "$image" dump -o "$out")
restore=$(median "$sim" --build win2000 --disk "$target" restore -i "$image")
dump32=$(median "$sim32" --build win2000 --disk "$image" dump -o "$out")
restore32=$(median "$sim32" --build win2000 --disk "$target" restore -i "$image")
dump_file=$(median "$sim32" --build win2000 --image "$file" --disk "$image" dump -o "$out")
restore_file=$(median "$sim32" --build win2000 --image "$file" --disk "$target" restore -i "$image")

printf '%-36s %8s %8s\n' "ratio" dump restore
printf '%-36s %8s %8s\n' "tool / dd" "$(ratio "$dump" "$dd_dump")" "$(ratio "$restore" "$dd_restore")"
printf '%-36s %8s %8s\n' "--image / 32-bit linked build" "$(ratio "$dump_file" "$dump32")" \
  "$(ratio "$restore_file" "$restore32")"
printf '%-36s %8s %8s\n' "--image / 64-bit linked build" "$(ratio "$dump_file" "$dump")" \
  "$(ratio "$restore_file" "$restore")"
