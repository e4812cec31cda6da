# registration: the record the entry routine filled in and the options the driver parsed from
# the argument string.

expect_status 0 "registration" -- "$SIM" --build win9x --args "MULT=4 noint" registration
grep -q "HwInitializationDataSize" "$WORK/out" || fail "registration: no registration record"
grep -Eq "^ +mult +4$" "$WORK/out" || fail "registration: mult is not 4"
grep -Eq "^ +noint +present$" "$WORK/out" || fail "registration: noint is not present"
grep -Eq "^ +nomult +absent$" "$WORK/out" || fail "registration: nomult is not absent"
grep -q "95fdisk" "$WORK/out" && fail "registration: the Windows 9x build lists 95fdisk"
expect_line "registration" '^win9x build \(brivane\)$'
expect_line "registration" '^  HwAdapterControl +-$'
expect_line "registration" '^HwFindAdapter returned SP_RETURN_FOUND; MiniportEntry returned 0x00000000$'

expect_status 0 "registration win2000" -- "$SIM" --build win2000 --args "95FDISK mmspd" registration
grep -q "HwAdapterControl *registered" "$WORK/out" || fail "win2000: HwAdapterControl missing"
grep -Eq "^ +95fdisk +present$" "$WORK/out" || fail "win2000: 95fdisk is not present"
grep -q "mmspd *present, value 0" "$WORK/out" || fail "win2000: mmspd without a value"

expect_status 0 "registration by name, JSON" -- "$SIM" --json --args "MULT=4 noint mmspd=3" registration
expect_json "registration by name, JSON" '
assert d["command"] == "registration" and d["exit_status"] == 0, d
o = d["options"]
assert o["mult"] == 4 and o["noint"] is True and o["nomult"] is False, o
assert o["mmspd"] == {"present": True, "value": 3}, o["mmspd"]
assert "95fdisk" not in o, o
r = d["registration"]
assert r["AdapterInterfaceType"] == "PCMCIABus", r
assert "HwStartIo" in r["routines"] and "HwAdapterControl" not in r["routines"], r["routines"]
assert d["find_adapter"] == "SP_RETURN_FOUND" and d["entry_status"] == 0, d
'
expect_status 0 "mmspd with a value" -- "$SIM" --args "mmspd=3" registration
expect_line "mmspd with a value" '^  mmspd +present, value 3$'

# Without a card the driver still registers; discovery finds no adapter.
expect_status 0 "registration without a card" -- "$SIM" --no-card registration
expect_line "registration without a card" '^HwFindAdapter returned SP_RETURN_NOT_FOUND; MiniportEntry returned 0xC'
