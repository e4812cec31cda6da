#!/bin/sh
# Runs one GoogleTest suite for ctest: the program and its arguments follow. A run that passes
# with no case passed (every case skipped itself) exits 77, which ctest reports as skipped; a
# failure or a crash keeps its own status.
out=$("$@" 2>&1)
status=$?
printf '%s\n' "$out"
if [ "$status" -eq 0 ] && printf '%s\n' "$out" | grep -q '^\[  PASSED  \] 0 tests\.$'; then
  exit 77
fi
exit "$status"
