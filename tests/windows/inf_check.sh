#!/bin/sh
# The installation files as Wine's setupapi reads them: each INF's install section goes into one
# fresh Wine prefix through inf_install.exe (SetupOpenInfFile, SetupInstallFromInfSection with its
# registry and file operations, SetupInstallServicesFromInfSection), then the registry is read back
# with `reg query` and the copied files compared with the disk's. txtsetup.oem is read with the
# same parser. Copies of the files with one fault each (a missing [SourceDisksFiles] entry, a wrong
# dirid, a broken section, ...) must fail.
# Wine and the x86-64 mingw-w64 compiler for inf_install.exe are installed here when missing (as
# root); where they cannot be, the check is skipped (exit 77) with a line saying so.
# Usage: inf_check.sh WINDOWS_BUILD_DIR PLATFORM_DIR WORK_DIR
set -u
DRIVERS=${1:?usage: inf_check.sh WINDOWS_BUILD_DIR PLATFORM_DIR WORK_DIR}
PLATFORM=${2:?}
WORK=${3:?}
# Wine takes only an absolute prefix, and the disk's paths are handed to it.
case $WORK in /*) ;; *) WORK=$(pwd)/$WORK ;; esac
HERE=$(cd "$(dirname "$0")" && pwd)
SKIP=77
# Text as it is (the paths and keys hold backslashes, which echo would read as escapes).
say() { printf '%s\n' "$*"; }

PACKAGES="wine64 g++-mingw-w64-x86-64"
missing=$(for p in $PACKAGES; do dpkg -s "$p" >/dev/null 2>&1 || say "$p"; done)
if [ -n "$missing" ]; then
  if [ "$(id -u)" != 0 ]; then
    say "windows.inf skipped: missing Debian packages (run as root or install them):" $missing
    exit $SKIP
  fi
  say "installing:" $missing
  if ! { apt-get install -y --no-install-recommends $missing >/dev/null 2>&1 ||
         { apt-get update >/dev/null 2>&1 &&
           apt-get install -y --no-install-recommends $missing >/dev/null 2>&1; }; }; then
    say "windows.inf skipped: wine64 and g++-mingw-w64-x86-64 cannot be installed here"
    exit $SKIP
  fi
fi
WINE=$(command -v wine64 || say /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || say /usr/lib/wine/wineserver64)

rm -rf "$WORK"
mkdir -p "$WORK/disk"
x86_64-w64-mingw32-g++ -std=c++17 -O1 -Wall -Wextra -Werror -static -o "$WORK/inf_install.exe" \
  "$HERE/inf_install.cpp" -lsetupapi -ladvapi32 || exit 1
cp "$PLATFORM/brivane.inf" "$PLATFORM/brivanew2.inf" "$PLATFORM/txtsetup.oem" \
  "$DRIVERS/brivane.mpd" "$DRIVERS/brivanew2.sys" "$WORK/disk/" || exit 1

# One prefix for every case; no Mono or Gecko, no display, no debug channels.
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap '"$WINESERVER" -k 2>/dev/null' EXIT
timeout 120 "$WINE" wineboot -i >/dev/null 2>&1 || { say "FAIL: wineboot"; exit 1; }
DRIVERS_DIR="$WINEPREFIX/drive_c/windows/system32/drivers"

wine_run() { timeout 60 "$WINE" "$@" 2>/dev/null | tr -d '\r'; }

# NAME TYPE DATA of VALUE under KEY, as reg query prints it ("-" when it is not there).
reg_value() {
  wine_run reg query "$1" /v "$2" |
    awk -v name="$2" '$1 == name { data = ""; for (i = 3; i <= NF; i++) data = data (i > 3 ? " " : "") $i
                                  print $2 " \"" data "\""; found = 1 }
                      END { if (!found) print "-" }'
}

# Every line of a case's output that starts with FAIL fails it.
# expect KEY VALUE "TYPE \"DATA\"": the value as read back.
expect() {
  got=$(reg_value "$1" "$2")
  if [ "$got" = "$3" ]; then
    say "  $1\\$2 = $got"
  else
    say "FAIL: $1\\$2 = $got, expected $3"
  fi
}

# expect_file NAME: DIRID 12's copy of the disk's file NAME, byte for byte.
expect_file() {
  if cmp -s "$DISK/$1" "$DRIVERS_DIR/$1"; then
    say "  C:\\windows\\system32\\drivers\\$1: $(wc -c <"$DRIVERS_DIR/$1") bytes, the disk's file"
  else
    say "FAIL: C:\\windows\\system32\\drivers\\$1 is not the disk's file"
  fi
}

SOFTWARE_KEYS='HKLM\System\CurrentControlSet\Services\Class\SCSIAdapter'
SERVICE='HKLM\System\CurrentControlSet\Services\brivanew2'
dos_path() { say "Z:$1" | tr / '\\'; }
INSTALL=$(dos_path "$WORK/inf_install.exe")

# The Windows 9x INF, into a software key of its own under the class (the device's HKR).
check_win9x() {
  key=$(printf '%s\\%04d' "$SOFTWARE_KEYS" "$CASE")
  rm -f "$DRIVERS_DIR/brivane.mpd"
  wine_run "$INSTALL" "$(dos_path "$DISK/brivane.inf")" Brivane.Install "${key#HKLM\\}"
  say "  read back (reg query):"
  expect "$key" DevLoader 'REG_SZ "*IOS"'
  expect "$key" PortDriver 'REG_SZ "brivane.mpd"'
  expect "$key" AdapterSettings 'REG_SZ ""'
  expect_file brivane.mpd
}

# The Windows 2000 INF: the service, its argument string, the file.
check_win2000() {
  rm -f "$DRIVERS_DIR/brivanew2.sys"
  wine_run reg delete "$SERVICE\\Parameters" /f >/dev/null
  wine_run "$INSTALL" "$(dos_path "$DISK/brivanew2.inf")" Brivanew2.Install
  say "  read back (reg query):"
  expect "$SERVICE" Type 'REG_DWORD "0x1"'
  expect "$SERVICE" Start 'REG_DWORD "0x0"'
  expect "$SERVICE" Group 'REG_SZ "SCSI miniport"'
  expect "$SERVICE" ErrorControl 'REG_DWORD "0x1"'
  expect "$SERVICE" ImagePath 'REG_SZ "C:\windows\system32\drivers\brivanew2.sys"'
  expect "$SERVICE\\Parameters\\Device" DriverParameter 'REG_SZ ""'
  expect_file brivanew2.sys
}

# Text-mode setup names the files on the disk, the INF's service and the same argument string.
check_text_mode() {
  out=$(wine_run "$INSTALL" --text-mode "$(dos_path "$DISK/txtsetup.oem")")
  say "$out"
  for line in "service brivanew2" "driver brivanew2.sys" "inf brivanew2.inf" \
              'value: Parameters\Device DriverParameter REG_SZ ""'; do
    say "$out" | grep -qxF "txtsetup.oem: $line" || say "FAIL: txtsetup.oem does not give: $line"
  done
}

FAILED=0
CASE=0
# run_case CHECK WHAT [FILE FROM TO]: CHECK on a copy of the disk, FROM replaced by TO in FILE
# (TO "(none)": FILE removed), expected to pass without FILE and to fail with it.
run_case() {
  CASE=$((CASE + 1))
  DISK="$WORK/case$CASE"
  cp -r "$WORK/disk" "$DISK"
  if [ $# -gt 2 ]; then
    if [ "$5" = "(none)" ]; then
      rm "$DISK/$3"
    else
      /usr/bin/python3 -c 'import sys; p, old, new = sys.argv[1:]; data = open(p, "rb").read()
assert old.encode() in data, f"{old} not in {p}"
open(p, "wb").write(data.replace(old.encode(), new.encode()))' "$DISK/$3" "$4" "$5" || exit 1
    fi
  fi
  out=$($1 2>&1)
  if [ $# -le 2 ]; then
    say "== $2"
    say "$out" | sed 's/^FAIL/  FAIL/; s/^\([^ ]\)/  \1/'
    say "$out" | grep -q '^FAIL' && FAILED=$((FAILED + 1))
  elif say "$out" | grep -q '^FAIL'; then
    say "== fails as it should: $2 ($(say "$out" | grep '^FAIL' | head -1))"
  else
    say "== FAIL: passes with $2"
    FAILED=$((FAILED + 1))
  fi
}

run_case check_win9x "brivane.inf (Windows 9x) through setupapi"
run_case check_win2000 "brivanew2.inf (Windows 2000) through setupapi"
run_case check_text_mode "txtsetup.oem (Windows 2000 text-mode setup) through setupapi's parser"

run_case check_win9x "brivane.mpd not in [SourceDisksFiles]" brivane.inf "brivane.mpd=1" ""
run_case check_win9x "a wrong dirid" brivane.inf "DefaultDestDir=12" "DefaultDestDir=11"
run_case check_win9x "a broken section name" brivane.inf "[Brivane.AddReg]" "[Brivane.AddReg"
run_case check_win9x "an unknown registry root" brivane.inf "HKR,,DevLoader" "HKX,,DevLoader"
run_case check_win2000 "brivanew2.sys not on the disk" brivanew2.sys "" "(none)"
run_case check_win2000 "a source disk not in [SourceDisksNames]" brivanew2.inf "brivanew2.sys=1" \
  "brivanew2.sys=2"
run_case check_win2000 "a wrong start type" brivanew2.inf "StartType=0" "StartType=3"
run_case check_win2000 "the argument string elsewhere" brivanew2.inf \
  'HKR,Parameters\Device,DriverParameter' 'HKR,Parameters,DriverParameter'
run_case check_text_mode "txtsetup.oem naming an INF not on the disk" txtsetup.oem \
  "inf = d1, brivanew2.inf" "inf = d1, brivane2.inf"

[ $FAILED -eq 0 ] && say "installation files: as setupapi reads them" ||
  say "installation files: $FAILED case(s) FAILED"
exit $((FAILED != 0))
