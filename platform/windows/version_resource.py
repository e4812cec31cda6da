#!/usr/bin/env python3
"""Writes the resource script of a driver file's version resource, for windres.

The version is the one `brivane-sim --version` prints, so that Windows shows for the file (its
Properties page, the driver details of Device Manager) the release the tool belongs to. The
output is rewritten only when it changes, so that the driver files relink only then.

Usage: version_resource.py --tool BRIVANE_SIM --file brivane.mpd --build win9x --out FILE.rc
"""
import argparse
import pathlib
import re
import subprocess

# Fixed-information values (VS_FIXEDFILEINFO) as the version API defines them.
VFT_DRV = 0x3
VFT2_DRV_SYSTEM = 0x7
VOS_FOR_BUILD = {"win9x": 0x00010004, "win2000": 0x00040004}  # DOS + Win32, NT + Win32
HOST_FOR_BUILD = {"win9x": "Windows 9x", "win2000": "Windows 2000"}
LANGUAGE_US_ENGLISH, CODE_PAGE_UNICODE = 0x0409, 1200


def tool_version(tool: str) -> str:
    out = subprocess.run([tool, "--version"], check=True, capture_output=True, text=True).stdout
    match = re.fullmatch(r"brivane-sim (\d+)\.(\d+)\.(\d+)\s*", out)
    if not match:
        raise SystemExit(f"{tool} --version: unexpected output {out!r}")
    return ".".join(match.groups())


def rc_string(text: str) -> str:
    return '"' + text.replace('"', '""') + '"'


def resource_script(version: str, file: str, build: str) -> str:
    numbers = ",".join(version.split(".") + ["0"])
    strings = {
        "FileDescription": f"brivane SCSI miniport: ATA or ATAPI device behind a PC Card adapter "
                           f"({HOST_FOR_BUILD[build]})",
        "FileVersion": version,
        "InternalName": pathlib.PurePath(file).stem,
        "OriginalFilename": file,
        "ProductName": "brivane",
        "ProductVersion": version,
    }
    values = "\n".join(f"      VALUE {rc_string(k)}, {rc_string(v)}" for k, v in strings.items())
    return f"""1 VERSIONINFO
FILEVERSION {numbers}
PRODUCTVERSION {numbers}
FILEFLAGSMASK 0x3F
FILEFLAGS 0x0
FILEOS {VOS_FOR_BUILD[build]:#x}
FILETYPE {VFT_DRV:#x}
FILESUBTYPE {VFT2_DRV_SYSTEM:#x}
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "{LANGUAGE_US_ENGLISH:04X}{CODE_PAGE_UNICODE:04X}"
    BEGIN
{values}
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", {LANGUAGE_US_ENGLISH:#x}, {CODE_PAGE_UNICODE}
  END
END
"""


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True, help="brivane-sim, whose version the file gets")
    parser.add_argument("--file", required=True, help="the driver file's name")
    parser.add_argument("--build", choices=sorted(VOS_FOR_BUILD), required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    script = resource_script(tool_version(args.tool), args.file, args.build)
    out = pathlib.Path(args.out)
    if not out.exists() or out.read_text() != script:
        out.write_text(script)


if __name__ == "__main__":
    main()
