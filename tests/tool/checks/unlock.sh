# unlock: PREVENT ALLOW MEDIUM REMOVAL, allow.
expect_one_request unlock "1E 00 00 00 00 00" "PREVENT ALLOW MEDIUM REMOVAL" "Prevent allow medium removal"
