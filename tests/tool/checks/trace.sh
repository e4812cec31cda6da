# --trace and --timeline, which every command takes: the register-level trace and the run as
# trace-event JSON with driver spans.

expect_status 0 "demo with a timeline" -- "$SIM" --timeline "$WORK/timeline.json" --trace "$WORK/trace.txt" demo
grep -q "demo passed" "$WORK/out" || fail "demo did not pass"
"$PYTHON" -c '
import json, sys
d = json.load(open(sys.argv[1]))
ev = d["traceEvents"]
assert any(e.get("ph") == "B" and e.get("name") == "HwStartIo" for e in ev)
assert sum(e.get("ph") == "B" for e in ev) == sum(e.get("ph") == "E" for e in ev)
' "$WORK/timeline.json" || fail "timeline: not valid trace-event JSON"
grep -q "transfer-control" "$WORK/trace.txt" || fail "trace: no named registers"

# The packet a command sent, as the device saw it.
head -c $((16 * 2048)) /dev/urandom >"$WORK/cd.iso"
expect_status 0 "trace of a packet command" -- "$SIM" --cdrom "$WORK/cd.iso" --trace "$WORK/tur.txt" tur
grep -q "device packet 00 00 00 00 00 00" "$WORK/tur.txt" || fail "trace of a packet command: no TEST UNIT READY packet"

expect_usage "unwritable trace" -- "$SIM" --trace "$WORK/none/trace.txt" info
expect_usage "unwritable timeline" -- "$SIM" --timeline "$WORK/none/timeline.json" info
