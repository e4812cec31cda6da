#!/bin/sh
# make dist twice, each in a clean tree of the last commit (git archive), and the two archives
# compared byte for byte; prints the archive's listing and both checksums.
# Usage: dist_check.sh WORK_DIR
set -eu
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
WORK=${1:?usage: dist_check.sh WORK_DIR}
case $WORK in /*) ;; *) WORK=$(pwd)/$WORK ;; esac
rm -rf "$WORK"
mkdir -p "$WORK"
# Both trees take the commit's time for the members' time stamps.
SOURCE_DATE_EPOCH=$(git -C "$SOURCE" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
for tree in first second; do
  mkdir "$WORK/$tree"
  git -C "$SOURCE" archive HEAD | tar -x -C "$WORK/$tree"
  if ! make -C "$WORK/$tree" dist >"$WORK/$tree.log" 2>&1; then
    tail -20 "$WORK/$tree.log"
    echo "dist-check: make dist failed in $WORK/$tree (log: $WORK/$tree.log)"
    exit 1
  fi
done
first=$(ls "$WORK"/first/build/dist/brivane-*.zip)
second=$(ls "$WORK"/second/build/dist/brivane-*.zip)
unzip -lv "$first"
sha256sum "$first" "$second"
if cmp "$first" "$second"; then
  echo "dist-check: the two archives are identical ($(wc -c <"$first") bytes)"
else
  echo "dist-check: the two archives differ"
  exit 1
fi
