# sdparm: every mode page the device models return, decoded by mode-sense and by sdparm --inhex
# (with the device's peripheral type) from the same bytes. Every field sdparm names has the same
# acronym and value in ours; the fields sdparm does not know are ours, listed below.
command -v sdparm >/dev/null || fail "sdparm is not installed (make deps installs it)"
random "$WORK/cd.iso" $((64 * 2048))
random "$WORK/mo.img" $((16 * 512))
"$PYTHON" - "$SIM" "$WORK" <<'EOF' || fail "mode pages differ from sdparm's reading"
import json, re, subprocess, sys

sim, work = sys.argv[1:]
# device, its options, peripheral type, {page: the fields sdparm does not name there}
devices = [
    ("disk", [], 0, {0x01: {"EMCDR"}, 0x03: set(), 0x04: set()}),
    ("cdrom", ["--cdrom", work + "/cd.iso"], 5,
     {0x01: {"LBPERE", "MWR"},
      0x0D: {"ITM", "SUPM", "FUPS"},
      0x0E: {"IMMED", "SOTC", "OCS0", "OP0V", "OCS1", "OP1V", "OCS2", "OP2V", "OCS3", "OP3V"},
      0x2A: {"CRS", "MWS", "CWS"}}),
    ("tape", ["--tape", work + "/t.tape", "--create"], 1,
     {0x0F: set(), 0x10: {"CAP"},
      0x2A: {"RO", "SPREV", "QFA", "EFMT", "CMPRS", "ECC", "DIS", "EJECT", "PREVENT", "LOCKED",
             "LOCK", "BLK1024", "BLK512", "MS", "CTL", "CS", "BUFS"}}),
    ("optical", ["--optical", work + "/mo.img"], 7, {0x01: {"LBPERE", "MWR", "EMCDR", "ERWS", "RTL"}}),
]
failed = False
def fail(text):
    global failed
    failed = True
    print("FAIL [sdparm]: " + text)

for name, options, pdt, expected in devices:
    run = subprocess.run([sim, "--json"] + options + ["mode-sense"], capture_output=True, text=True)
    pages = json.loads(run.stdout)["mode_data"]["pages"]
    codes = {p["code"] for p in pages}
    if codes != set(expected):
        fail("%s returns pages %s, the check knows %s" % (name, sorted(codes), sorted(expected)))
    for p in pages:
        if p["code"] not in expected:
            continue
        page = bytes([p["code"] | (0x80 if p["ps"] else 0), p["length"]]) + bytes.fromhex(p["bytes"])
        # MODE SENSE(10) data of this page alone: the header, no block descriptors, the page.
        data = bytes([0, 6 + len(page), 0, 0, 0, 0, 0, 0]) + page
        hex_file = "%s/%s-%02x.hex" % (work, name, p["code"])
        with open(hex_file, "w") as f:
            f.write(" ".join("%02x" % b for b in data) + "\n")
        out = subprocess.run(["sdparm", "--inhex=" + hex_file, "--pdt=%d" % pdt, "--all"],
                             capture_output=True, text=True).stdout
        theirs = dict(re.findall(r"^  (\S+)\s+(\S+)", out, re.M))
        ours = {f["acronym"]: str(f["value"]) for f in p["fields"]}
        where = "%s page 0x%02X" % (name, p["code"])
        for acronym, value in theirs.items():
            if acronym not in ours:
                fail("%s: sdparm's %s=%s is not in ours" % (where, acronym, value))
            elif ours[acronym] != value:
                fail("%s: %s is %s, sdparm reads %s" % (where, acronym, ours[acronym], value))
        only_ours = set(ours) - set(theirs)
        if only_ours != expected[p["code"]]:
            fail("%s: fields sdparm does not name: %s, the check lists %s"
                 % (where, sorted(only_ours), sorted(expected[p["code"]])))
        print("%-22s %2d fields as sdparm reads them, %2d ours alone" % (where, len(theirs), len(only_ours)))
sys.exit(1 if failed else 0)
EOF

# The disk emulation's MODE SENSE(6) fills the allocation length and gives it as the mode data
# length too: sdparm refuses those bytes, mode-sense decodes them with a note.
expect_status 0 "disk mode data length" -- "$SIM" --json mode-sense
"$PYTHON" -c 'import json, sys; print(json.load(open(sys.argv[1]))["mode_data"]["bytes"])' "$WORK/out" >"$WORK/disk.hex"
sdparm --inhex="$WORK/disk.hex" --six --pdt=0 --all >"$WORK/sdparm.out" 2>&1 && fail "sdparm took the disk's mode data"
grep -q "given 255 bytes, expected 256" "$WORK/sdparm.out" || fail "sdparm: $(cat "$WORK/sdparm.out")"
expect_status 0 "disk mode data length, text" -- "$SIM" mode-sense
expect_line "disk mode data length, text" '^note: mode data length 255 means 256 bytes, the reply holds 255$'
expect_line "disk mode data length, text" '^    LBPERE +1  \[0x07:7:1\] +Logical block provisioning error reporting enabled$'
expect_line "disk mode data length, text" '^    EER +0  \[0x02:3:1\] +Enable early recovery \(obsolete\)$'
expect_status 0 "CD-ROM capabilities page" -- "$SIM" --cdrom "$WORK/cd.iso" mode-sense 0x2A
expect_line "CD-ROM capabilities page" '^    RCK +0  \[0x11:2:1\] +High on LRCK indicates left channel$'
expect_no_line "CD-ROM mode data" '^note: '
