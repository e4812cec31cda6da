#!/usr/bin/env python3
"""Packs the release archive brivane-VERSION.zip: the driver files, the installation files, the
options reference, an installation guide for each host and SHA256SUMS.

The same tree gives the same archive, byte for byte: the members in a fixed order, each with the
same time stamp (SOURCE_DATE_EPOCH, else the last commit's time, else 1980-01-01), mode 0644 and
compression. The text files a Windows user reads get CR LF line ends; the installation files have
them already. SHA256SUMS (sha256sum -c) covers every other member.

Usage: dist.py --tool BRIVANE_SIM --drivers BUILD/windows --source SOURCE_DIR --out BUILD/dist
"""
import argparse
import hashlib
import os
import pathlib
import subprocess
import time
import zipfile

# (name in the archive, path under the source tree or "@drivers/" for a built file, CR LF?)
MEMBERS = [
    ("brivane.mpd", "@drivers/brivane.mpd", False),
    ("brivane.inf", "platform/windows/brivane.inf", False),
    ("brivanew2.sys", "@drivers/brivanew2.sys", False),
    ("brivanew2.inf", "platform/windows/brivanew2.inf", False),
    ("txtsetup.oem", "platform/windows/txtsetup.oem", False),
    ("install-win98.txt", "platform/windows/guides/install-win98.txt", True),
    ("install-win2000.txt", "platform/windows/guides/install-win2000.txt", True),
    ("docs/options.md", "docs/options.md", True),
]
EARLIEST_ZIP_TIME = 315532800  # 1980-01-01, the first time a zip entry can hold


def tool_version(tool: str) -> str:
    out = subprocess.run([tool, "--version"], check=True, capture_output=True, text=True).stdout
    return out.split()[-1]


def archive_time(source: pathlib.Path) -> tuple:
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None:
        git = subprocess.run(["git", "-C", str(source), "log", "-1", "--format=%ct"],
                             capture_output=True, text=True)
        epoch = git.stdout.strip() if git.returncode == 0 else ""
    seconds = max(int(epoch) if epoch else EARLIEST_ZIP_TIME, EARLIEST_ZIP_TIME)
    return time.gmtime(seconds)[:6]


def with_crlf(data: bytes) -> bytes:
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True, help="brivane-sim, whose version names it")
    parser.add_argument("--drivers", required=True, help="the directory of the driver files")
    parser.add_argument("--source", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    source, drivers = pathlib.Path(args.source), pathlib.Path(args.drivers)
    top = f"brivane-{tool_version(args.tool)}"
    stamp = archive_time(source)
    contents = {}
    for name, path, crlf in MEMBERS:
        file = drivers / path[len("@drivers/"):] if path.startswith("@drivers/") else source / path
        data = file.read_bytes()
        contents[name] = with_crlf(data) if crlf else data
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n"
                   for name, data in contents.items())
    contents["SHA256SUMS"] = sums.encode()

    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    archive = out / f"{top}.zip"
    partial = archive.with_suffix(".zip.part")
    with zipfile.ZipFile(partial, "w") as zip_file:
        for name, data in contents.items():
            member = zipfile.ZipInfo(f"{top}/{name}", date_time=stamp)
            member.create_system = 3  # Unix, so that the mode below is what unzip sets
            member.external_attr = 0o100644 << 16
            member.compress_type = zipfile.ZIP_DEFLATED
            zip_file.writestr(member, data, compresslevel=9)
    partial.replace(archive)
    print(archive)


if __name__ == "__main__":
    main()
