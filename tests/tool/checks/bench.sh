# bench: every mode of both builds, each case on a fresh host, in a fast run (two requests a
# case, no long run). The bus figures are the cost model's: a 64 KB PIO32 disk read takes
# 10249.4 us of bus time, 0.959 of it data cycles; the driver chose the mode each case names.

expect_status 0 "bench" -- "$SIM" --json bench --iterations 2 --long-run 0 --plot "$WORK/bench.svg"
expect_json "bench" '
cases = d["cases"]
assert all(c["ok"] for c in cases), [c for c in cases if not c["ok"]]
assert {c["build"] for c in cases} == {"win9x", "win2000"}, cases
by = {(c["build"], c["mode"], c["transfer"]): c for c in cases}
read = by[("win9x", "pio32", "disk read 64K")]
assert abs(read["bus_us_per_request"] - 10249.4) < 0.05 and abs(read["data_cycle_ratio"] - 0.959) < 0.001, read
assert by[("win9x", "window", "disk read 64K")]["transfer_mode"] == "window"
assert by[("win9x", "window mmr-", "disk read 64K")]["transfer_mode"] == "PIO16"
assert by[("win9x", "pio32 noint", "disk read 64K")]["polling"]
assert by[("win2000", "pio32", "cdrom read 60K")]["bytes"] == 61440
assert ("win2000", "window", "disk read 64K") not in by
assert all(c["host_mb_per_s"] > 0 and c["memcpy_mb_per_s"] > 0 for c in cases)'
grep -q '<svg' "$WORK/bench.svg" && grep -q 'disk read 64K' "$WORK/bench.svg" || fail "bench: no chart in $WORK/bench.svg"

# The text table, one case; an unknown mode is a usage error.
expect_status 0 "bench text" -- "$SIM" bench --iterations 1 --long-run 10 --mode window --transfer "disk read 64K"
expect_line "bench text" '^win9x +window +window/m +3695\.8 '
expect_line "bench text" '^long run, win9x pio32 disk read 4K: 10 requests'
expect_usage "bench mode" -- "$SIM" bench --mode turbo
