# start: START STOP UNIT with the start bit.
expect_one_request start "1B 00 00 00 01 00" "START STOP UNIT" "Start stop unit" "Load unload"
