# mode-select: MODE SELECT with a parameter list in hex or from a file, and --read-back of its
# first page. A 21-byte MODE SELECT(10) of the odd vendor page succeeds in both builds and the
# page reads back changed; a change to a byte that cannot change is refused.

random "$WORK/odd.iso" $((64 * 2048))
VENDOR="0000000000000000200BA12233A45566778899AABB"

for build in win9x win2000; do
  expect_status 0 "mode-select 21 $build" -- "$SIM" --build $build --cdrom "$WORK/odd.iso" --vendor-page --json mode-select --ten --read-back "$VENDOR"
  "$PYTHON" -c '
import json, sys
d = json.load(open(sys.argv[1]))
select, sense = d["requests"]
assert select["cdb"] == "55 10 00 00 00 00 00 00 15 00", select
assert select["srb_status_name"] == "SRB_STATUS_SUCCESS" and select["bytes"] == 21, select
(p,) = d["mode_data"]["pages"]
assert (p["code"], p["length"], p["bytes"]) == (32, 11, "A1 22 33 A4 55 66 77 88 99 AA BB"), d["mode_data"]
' "$WORK/out" || fail "mode-select 21 $build: not taken, or the page reads back unchanged"
done
expect_status 0 "mode-select --read-back text" -- "$SIM" --cdrom "$WORK/odd.iso" --vendor-page mode-select --ten --read-back "$VENDOR"
expect_line "mode-select --read-back text" '^Mode select\(10\): SRB_STATUS_SUCCESS, SCSI status GOOD \(0x00\), 21 bytes$'
expect_line "mode-select --read-back text" '^Mode sense\(10\): '
expect_line "mode-select --read-back text" '^  page 0x20, 11 bytes: A1 22 33 A4 55 66 77 88 99 AA BB$'

# The same list from a file; with SP set, which this drive cannot save, refused.
"$PYTHON" -c 'import sys; open(sys.argv[1], "wb").write(bytes.fromhex(sys.argv[2]))' "$WORK/list.bin" "$VENDOR"
expect_status 0 "mode-select -i" -- "$SIM" --cdrom "$WORK/odd.iso" --vendor-page --json mode-select --ten -i "$WORK/list.bin"
expect_json "mode-select -i" '
(r,) = d["requests"]
assert r["cdb"] == "55 10 00 00 00 00 00 00 15 00" and r["bytes"] == 21, r
assert r["srb_status_name"] == "SRB_STATUS_SUCCESS", r
assert "mode_data" not in d, d
'
# The same list as a hex file that sdparm --inhex reads too (its mode data length counts the bytes
# that follow): bytes of one or two digits, "#" comments.
printf '# header\n0 13 0 0 0 0 0 0\n20,0b, a1 22 33 a4 55 66 77 88 99 aa bb  # the vendor page\n' >"$WORK/list.hex"
expect_status 0 "mode-select --inhex" -- "$SIM" --cdrom "$WORK/odd.iso" --vendor-page --json mode-select --ten --read-back --inhex "$WORK/list.hex"
expect_json "mode-select --inhex" '
select, sense = d["requests"]
assert select["cdb"] == "55 10 00 00 00 00 00 00 15 00" and select["bytes"] == 21, select
(p,) = d["mode_data"]["pages"]
assert p["bytes"] == "A1 22 33 A4 55 66 77 88 99 AA BB", p
'
sdparm --inhex="$WORK/list.hex" --all >"$WORK/sdparm.out" 2>&1 && grep -q "^\[0x20\] mode page" "$WORK/sdparm.out" || fail "sdparm --inhex refused the file: $(cat "$WORK/sdparm.out")"
expect_status 0 "mode-select LIST with comments" -- "$SIM" --cdrom "$WORK/odd.iso" --vendor-page mode-select --ten "$(cat "$WORK/list.hex")"
printf '00:00\n' >"$WORK/bad.hex"
expect_usage "mode-select --inhex of a bad file" -- "$SIM" --cdrom "$WORK/odd.iso" mode-select --inhex "$WORK/bad.hex"
expect_err "mode-select --inhex of a bad file" "brivane-sim: parameter list $WORK/bad.hex: syntax error at line 1, pos 3"
expect_usage "mode-select --inhex and a LIST" -- "$SIM" --cdrom "$WORK/odd.iso" mode-select --inhex "$WORK/list.hex" 00
expect_status 1 "mode-select --save" -- "$SIM" --cdrom "$WORK/odd.iso" --vendor-page --json mode-select --ten --save -i "$WORK/list.bin"
expect_json "mode-select --save" '
(r,) = d["requests"]
assert r["cdb"] == "55 11 00 00 00 00 00 00 15 00", r
assert (r["sense"]["key"], r["sense"]["asc"]) == (5, 0x24), r
'

expect_status 1 "mode-select fixed vendor byte" -- "$SIM" --cdrom "$WORK/odd.iso" --vendor-page --json mode-select --ten "0000000000000000200B112233440066778899AABB"
"$PYTHON" -c '
import json, sys
s = json.load(open(sys.argv[1]))["requests"][0]["sense"]
assert (s["key"], s["asc"]) == (5, 0x26), s
' "$WORK/out" || fail "mode-select fixed vendor byte: not ILLEGAL REQUEST 26/00"

expect_usage "--read-back without a page" -- "$SIM" --cdrom "$WORK/odd.iso" mode-select --ten --read-back 0000000000000000
expect_usage_says "mode-select without a list" "mode-select needs a LIST, -i FILE or --inhex FILE" -- "$SIM" mode-select
expect_usage_says "mode-select of bad hex" "parameter list \"00zz\": 'z' is not a hex digit" -- "$SIM" mode-select 00zz
expect_usage "mode-select with a LIST and -i" -- "$SIM" mode-select 00 -i "$WORK/list.bin"
expect_usage_says "mode-select(6) too long" "MODE SELECT(6) takes at most 255 bytes" -- "$SIM" --cdrom "$WORK/odd.iso" mode-select --six "$(python3 -c 'print("00" * 256)')"
