#!/bin/sh
# instructions.sh BRIVANE_SIM [OPTION...]: instructions per simulated request under callgrind, for
# 4 KB and 64 KB PIO32 disk reads in both builds (brivane-sim bench's cases). Only the port
# driver's Execute is counted, not a case's setup, warm-up or memcpy reference; each case runs
# with 200 and with 1200 requests and the difference is divided by 1000, so the figure is exact,
# the same on every run of the same binary. OPTIONs go before the command (--image FILE).
set -e
sim=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The instructions of each build's case, win9x then win2000, for TRANSFER and REQUESTS: a dump
# before each case splits the run (the first part is the warm-up, the last the second case).
count() {
  out="$work/cg.$2"
  valgrind --tool=callgrind --callgrind-out-file="$out" --dump-before='tool::bench::Measure*' \
    --toggle-collect='sim::PortDriver::Execute*' "$sim" $options bench --mode pio32 \
    --transfer "$1" --iterations "$2" --long-run 0 >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  sed -n 's/^summary: //p' "$out.2" "$out"
  rm -f "$out"*
}
options="$*"
printf '%-14s %12s %12s\n' "PIO32 read" win9x win2000
for transfer in "disk read 4K" "disk read 64K"; do
  count "$transfer" 200 >"$work/short"
  count "$transfer" 1200 >"$work/long"
  paste "$work/short" "$work/long" |
    awk -v t="${transfer#disk read }" '{ v[NR] = ($2 - $1) / 1000 } END { printf "%-14s %12.0f %12.0f\n", t, v[1], v[2] }'
done
