#!/usr/bin/env python3
"""Structural check of a driver file: what a loader of a 32-bit kernel-mode driver relies on.

- machine i386, PE32, subsystem native, an executable image (not a DLL) that keeps its base
  relocations, its entry inside code, its checksum set;
- imports from SCSIPORT.SYS alone, by name, and exactly the port-driver routines the driver's
  objects call (no more, no fewer);
- no section both writable and executable, no unwind tables, no exports, no thread-local data;
- a version resource whose FileVersion and ProductVersion (strings and fixed numbers) are the
  version `brivane-sim --version` prints, with the file's name as OriginalFilename, its stem as
  InternalName, and a FileDescription naming its host.

Prints the import list and the version strings. Exit status 0 when every check holds.
"""
import argparse
import pathlib
import re
import subprocess
import sys

import pefile

MACHINE_I386 = 0x14C
SUBSYSTEM_NATIVE = 1
HOST_FOR_BUILD = {"win9x": "Windows 9x", "win2000": "Windows 2000"}


def called_port_routines(nm: str, objects: list) -> set:
    """ScsiPort* routines left undefined by the objects, without the stdcall decoration."""
    out = subprocess.run([nm, "-u", *objects], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.split():
        match = re.fullmatch(r"_(ScsiPort\w+?)(@\d+)?", line)
        if match:
            names.add(match.group(1))
    return names


def tool_version(tool: str) -> str:
    out = subprocess.run([tool, "--version"], check=True, capture_output=True, text=True).stdout
    return out.split()[-1]


def version_strings(pe: pefile.PE) -> dict:
    """The string table of the version resource, as Windows shows it on the file's Properties."""
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def check_version(pe: pefile.PE, image: str, build: str, version: str, check) -> dict:
    strings = version_strings(pe)
    name = pathlib.PurePath(image).name
    expected = {"FileVersion": version, "ProductVersion": version, "OriginalFilename": name,
                "InternalName": pathlib.PurePath(name).stem}
    for key, value in expected.items():
        check(strings.get(key) == value, f"version resource {key} {strings.get(key)!r}, "
                                         f"not {value!r}")
    check(HOST_FOR_BUILD[build] in strings.get("FileDescription", ""),
          f"FileDescription {strings.get('FileDescription')!r} does not name its host")
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    numbers = [int(n) for n in version.split(".")] + [0]
    for what in ("File", "Product"):
        got = None
        if fixed:
            ms, ls = getattr(fixed[0], f"{what}VersionMS"), getattr(fixed[0], f"{what}VersionLS")
            got = [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
        check(got == numbers, f"fixed {what}Version {got}, not {numbers}")
    return strings


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=True)
    parser.add_argument("--build", choices=["win9x", "win2000"], required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--objects", required=True, help="directory of the image's objects")
    parser.add_argument("--tool", required=True, help="brivane-sim, whose version the file has")
    args = parser.parse_args()

    failures = []

    def check(condition: bool, what: str) -> None:
        if not condition:
            failures.append(what)

    pe = pefile.PE(args.image)
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    check(fh.Machine == MACHINE_I386, f"machine {fh.Machine:#x}, not i386")
    check(oh.Magic == 0x10B, "not a PE32 optional header")
    check(oh.Subsystem == SUBSYSTEM_NATIVE, f"subsystem {oh.Subsystem}, not native")
    check(fh.Characteristics & 0x0002, "not marked as an executable image")
    check(not fh.Characteristics & 0x2000, "marked as a DLL")
    check(not fh.Characteristics & 0x0001, "base relocations stripped")
    relocs = oh.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    check(relocs.Size > 0, "no base relocations")
    check(oh.CheckSum != 0 and oh.CheckSum == pe.generate_checksum(), "checksum not set")

    entry_section = pe.get_section_by_rva(oh.AddressOfEntryPoint)
    check(entry_section is not None and entry_section.Characteristics & 0x20000000,
          "entry point outside executable code")

    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode(errors="replace")
        writable = section.Characteristics & 0x80000000
        executable = section.Characteristics & 0x20000000
        check(not (writable and executable), f"section {name} is writable and executable")
        check(name not in (".eh_frame", ".pdata", ".xdata", ".tls", ".CRT"), f"section {name}")
    check(not hasattr(pe, "DIRECTORY_ENTRY_EXPORT"), "the image exports symbols")
    check(not hasattr(pe, "DIRECTORY_ENTRY_TLS"), "the image has thread-local data")

    imports = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode()
        for symbol in entry.imports:
            check(symbol.name is not None, f"{dll}: import by ordinal {symbol.ordinal}")
            if symbol.name is not None:
                imports.setdefault(dll, []).append(symbol.name.decode())
    check(list(imports) == ["SCSIPORT.SYS"], f"imports from {sorted(imports)}")
    imported = set(imports.get("SCSIPORT.SYS", []))

    objects = sorted(str(p) for p in pathlib.Path(args.objects).rglob("*.o"))
    check(bool(objects), f"no objects under {args.objects}")
    called = called_port_routines(args.nm, objects) if objects else set()
    check(imported == called, f"imported but not called: {sorted(imported - called)}; "
                              f"called but not imported: {sorted(called - imported)}")

    # What each build's port driver offers for the memory window: the Windows 9x build runs
    # inside the byte-buffer routines' code, the Windows 2000 build calls the doubleword ones.
    must = {"ScsiPortInitialize", "ScsiPortNotification", "ScsiPortStallExecution"}
    if args.build == "win9x":
        must |= {"ScsiPortReadRegisterBufferUchar", "ScsiPortWriteRegisterBufferUchar"}
        must_not = {"ScsiPortReadRegisterBufferUlong", "ScsiPortWriteRegisterBufferUlong"}
    else:
        must |= {"ScsiPortReadRegisterBufferUlong", "ScsiPortWriteRegisterBufferUlong"}
        must_not = {"ScsiPortWriteRegisterBufferUchar"}
    check(must <= imported, f"missing imports {sorted(must - imported)}")
    check(not must_not & imported, f"unexpected imports {sorted(must_not & imported)}")

    strings = check_version(pe, args.image, args.build, tool_version(args.tool), check)

    print(f"{args.image}: imports from SCSIPORT.SYS ({len(imported)}):")
    for name in imports.get("SCSIPORT.SYS", []):
        print(f"  {name}")
    print(f"{args.image}: version resource:")
    for key, value in sorted(strings.items()):
        print(f"  {key}: {value}")
    for failure in failures:
        print(f"FAIL: {failure}")
    print(f"{args.image}: {'structure as a kernel-mode driver' if not failures else 'FAILED'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
