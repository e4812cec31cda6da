# stop: START STOP UNIT with neither the start nor the eject bit.
expect_one_request stop "1B 00 00 00 00 00" "START STOP UNIT" "Start stop unit" "Load unload"
