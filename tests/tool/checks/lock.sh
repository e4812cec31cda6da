# lock: PREVENT ALLOW MEDIUM REMOVAL, prevent.
expect_one_request lock "1E 00 00 00 01 00" "PREVENT ALLOW MEDIUM REMOVAL" "Prevent allow medium removal"
