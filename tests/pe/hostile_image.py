#!/usr/bin/env python3
"""brivane-sim --image on driver files a hostile user altered, both builds' files: a file the loader
must refuse is refused before any of its code runs, with one line and exit 2; code that faults,
never returns or meets a failing host ends the run with one line naming what happened and exit 1
(with --json, the document on stdout), never with a bare signal; an image past 4 GiB opens.

Usage: hostile_image.py path/to/brivane-sim path/to/build/windows"""

import json
import os
import re
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time

SIM, FILES = sys.argv[1], sys.argv[2]
DRIVER_FILES = [("brivane.mpd", "win9x"), ("brivanew2.sys", "win2000")]
SECTION_EXECUTE = 0x20000000
DIR_IMPORT, DIR_BASERELOC = 1, 5


class Pe:
    """The few fields of a PE32 file the cases change, by their file offsets."""

    def __init__(self, data):
        self.data = bytearray(data)
        header = self.u32(0x3C) + 4
        self.opt = header + 20
        count = self.u16(header + 2)
        table = self.opt + self.u16(header + 16)
        self.sections = {}
        for i in range(count):
            at = table + 40 * i
            name = bytes(self.data[at:at + 8]).rstrip(b"\0").decode()
            self.sections[name] = at
        self.entry = self.opt + 16
        self.size_of_image = self.u32(self.opt + 56)

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def put32(self, at, value):
        struct.pack_into("<I", self.data, at, value & 0xFFFFFFFF)

    def directory(self, index):
        """File offset of the directory's address; its size follows."""
        return self.opt + 96 + 8 * index

    def section_rva(self, name):
        return self.u32(self.sections[name] + 12)

    def file_offset(self, rva):
        for at in self.sections.values():
            va, raw_size, raw = self.u32(at + 12), self.u32(at + 16), self.u32(at + 20)
            if va <= rva < va + raw_size:
                return raw + rva - va
        raise ValueError(hex(rva))

    def patch_code(self, rva, code):
        at = self.file_offset(rva)
        self.data[at:at + len(code)] = code


def set_entry(rva_of):
    return lambda pe: pe.put32(pe.entry, rva_of(pe))


def set_directory(index, rva_of=None, size_of=None):
    def change(pe):
        at = pe.directory(index)
        if rva_of:
            pe.put32(at, rva_of(pe))
        if size_of:
            pe.put32(at + 4, size_of(pe))
    return change


def reloc_block(field, value_of):
    """Changes the first relocation block's page address (field 0) or size (field 4)."""
    def change(pe):
        rva = pe.u32(pe.directory(DIR_BASERELOC))
        pe.put32(pe.file_offset(rva) + field, value_of(pe))
    return change


def clear_execute(pe):
    at = pe.sections[".text"] + 36
    pe.put32(at, pe.u32(at) & ~SECTION_EXECUTE)


def entry_code(code):
    return lambda pe: pe.patch_code(pe.u32(pe.entry), code)


reloc_rva = lambda pe: pe.u32(pe.directory(DIR_BASERELOC))
reloc_size = lambda pe: pe.u32(pe.directory(DIR_BASERELOC) + 4)

# Files the loader refuses: (name, change, part of the one line).
REFUSED = [
    ("entry outside the image", set_entry(lambda pe: pe.size_of_image + 0x10),
     "entry point .* not in an executable section"),
    ("entry in the headers", set_entry(lambda pe: 0x40), "entry point 0x40 is not in an executable"),
    ("entry in data", set_entry(lambda pe: pe.section_rva(".rdata")), "not in an executable section"),
    ("code not executable", clear_execute, "entry point .* not in an executable section"),
    ("relocation directory wraps 32 bits",
     set_directory(DIR_BASERELOC, size_of=lambda pe: 0x1_0000_0000 - reloc_rva(pe) + 0x10),
     "relocation directory .* outside the image"),
    ("relocation directory outside the image",
     set_directory(DIR_BASERELOC, rva_of=lambda pe: pe.size_of_image), "relocation directory"),
    ("relocation directory of 1 byte", set_directory(DIR_BASERELOC, size_of=lambda pe: 1),
     "relocation block at .* not inside the relocation directory"),
    ("relocation directory of 7 bytes", set_directory(DIR_BASERELOC, size_of=lambda pe: 7),
     "relocation block at .* not inside the relocation directory"),
    ("relocation block past its directory", reloc_block(4, lambda pe: reloc_size(pe) + 8),
     "relocation block at .* not inside the relocation directory"),
    ("relocation address wraps 32 bits", reloc_block(0, lambda pe: 0xFFFFF000),
     "relocation at .* outside the image"),
    ("import directory outside the image",
     set_directory(DIR_IMPORT, rva_of=lambda pe: pe.size_of_image + 0x1000),
     "import directory .* not inside a section"),
    ("import directory in the headers", set_directory(DIR_IMPORT, rva_of=lambda pe: 0x40),
     "import directory .* not inside a section"),
    ("import directory across sections", set_directory(DIR_IMPORT, size_of=lambda pe: 0x2000),
     "import directory .* not inside a section"),
]

# xor eax, eax; mov eax, [eax]: a read of address 0 as the entry's first instructions.
READ_NULL = bytes([0x31, 0xC0, 0x8B, 0x00])
JUMP_TO_SELF = bytes([0xEB, 0xFE])
FAULT_LINE = (r"driver image: fault at 0x[0-9a-f]+ in DriverEntry "
              r"\(image offset 0x[0-9a-f]+, section \.text\): invalid memory access at 0")
HANG_LINE = (r"driver image: DriverEntry ran 0\.3 s without returning or calling the host; "
             r"stopped at 0x[0-9a-f]+ in DriverEntry \(image offset 0x[0-9a-f]+, section \.text\)")

failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append(f"{what}: {detail}")


def run(args, env=None, limit_file_bytes=None):
    def limits():
        if limit_file_bytes is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_bytes, limit_file_bytes))
    start = time.monotonic()
    try:
        p = subprocess.run([SIM, *args], capture_output=True, text=True, timeout=20,
                           env={**os.environ, **(env or {})}, preexec_fn=limits)
    except subprocess.TimeoutExpired as e:
        p = subprocess.CompletedProcess(e.cmd, "timed out", e.stdout or "", e.stderr or "")
    return p, time.monotonic() - start


def expect_line(what, p, status, pattern):
    """Exit status Status and exactly one line on stderr, matching Pattern."""
    lines = p.stderr.splitlines()
    check(what, p.returncode == status, f"exit status {p.returncode}, expected {status}: {p.stderr!r}")
    check(what, len(lines) == 1 and re.search(pattern, lines[0]), f"stderr {p.stderr!r}")


def expect_json(what, p, status, pattern):
    try:
        document = json.loads(p.stdout)
    except ValueError:
        check(what, False, f"no JSON document on stdout: {p.stdout!r}")
        return
    check(what, document.get("exit_status") == status, document)
    check(what, re.search(pattern, document.get("error", "")), document)


with tempfile.TemporaryDirectory() as work:
    def altered(file, name, change):
        pe = Pe(open(os.path.join(FILES, file), "rb").read())
        change(pe)
        path = os.path.join(work, f"{file}.{re.sub('[^a-z0-9]+', '-', name)}")
        open(path, "wb").write(pe.data)
        return path

    data = os.path.join(work, "data.bin")
    open(data, "wb").write(os.urandom(4096))

    for file, build in DRIVER_FILES:
        for name, change, reason in REFUSED:
            what = f"{file}, {name}"
            p, _ = run(["--image", altered(file, name, change), "demo"])
            expect_line(what, p, 2, reason)

        # A fault in the entry, whether the flavour is found by running it or given.
        faulting = altered(file, "entry reads address 0", entry_code(READ_NULL))
        for options in ([], ["--build", build]):
            what = f"{file}, entry reads address 0 {' '.join(options)}"
            p, _ = run(["--image", faulting, *options, "demo"])
            expect_line(what, p, 1, FAULT_LINE)
            p, _ = run(["--image", faulting, *options, "--json", "demo"])
            expect_json(what + " --json", p, 1, FAULT_LINE)

        # An entry that never returns is stopped after the bound the environment sets.
        hanging = altered(file, "entry jumps to itself", entry_code(JUMP_TO_SELF))
        p, seconds = run(["--image", hanging, "demo"], env={"BRIVANE_IMAGE_ROUTINE_SECONDS": "0.3"})
        expect_line(f"{file}, entry jumps to itself", p, 1, HANG_LINE)
        check(f"{file}, entry jumps to itself", seconds < 10, f"took {seconds:.1f} s")

        # A write the host's file system refuses (past the file size limit) while the driver's
        # code is on the stack ends the run as it ends with the linked build.
        image = os.path.join(work, "small.img")
        outcomes = []
        for driver in (["--image", os.path.join(FILES, file)], ["--build", build]):
            with open(image, "wb") as f:
                f.truncate(1 << 20)
            p, _ = run([*driver, "--disk", image, "write", "1000", "-i", data],
                       limit_file_bytes=64 * 1024)
            outcomes.append((p.returncode, p.stderr))
            expect_line(f"{file}, failing write {driver[0]}", p, 1,
                        r"image file .*small.img: write failed: File too large")
            p, _ = run([*driver, "--json", "--disk", image, "write", "1000", "-i", data],
                       limit_file_bytes=64 * 1024)
            expect_json(f"{file}, failing write {driver[0]} --json", p, 1, "write failed")
        check(f"{file}, failing write", outcomes[0] == outcomes[1], outcomes)

        # An 8 GiB image (sparse) opens, as it does with the linked build.
        big = os.path.join(work, "big.img")
        with open(big, "wb") as f:
            f.truncate(16645 * 16 * 63 * 512)
        results = []
        for driver in (["--image", os.path.join(FILES, file)], ["--build", build]):
            p, _ = run([*driver, "--geometry", "16645,16,63", "--disk", big, "--json", "capacity"])
            check(f"{file}, 8 GiB image {driver[0]}", p.returncode == 0, p.stderr)
            results.append(json.loads(p.stdout or "{}").get("capacity") if p.returncode == 0 else None)
        check(f"{file}, 8 GiB image", results[0] is not None and results[0] == results[1], results)

for failure in failures:
    print("FAIL:", failure)
if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all hostile-file checks passed")
