# eject: START STOP UNIT with the eject bit.
expect_one_request eject "1B 00 00 00 02 00" "START STOP UNIT" "Start stop unit" "Load unload"
