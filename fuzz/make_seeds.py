#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (fuzz/corpus/<target>/), in the input formats their
header comments describe: argument strings; request scripts for each build, device model and
data-port mode; hostile-device scenarios; the two driver files for the PE loader, copied from
build/windows when make windows has built them (or from the directory given as the argument).
Inputs the fuzzers found worth keeping (regressions) live beside the seeds under names of their
own and are left alone."""

import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(bytes(data))


# ---- parse_option_fuzz: argument strings ------------------------------------------------------

ARGUMENTS = [
    "", "noint", "pio", "mmio", "pio noint", "mmio noint mmspd=2", "MULT=4 nomult",
    "mult=16 poll0", "95fdisk", "fast mmw- mmr-", "hs0 mmspd=9", "mult= 8", "mmio mmw-",
    "  noint\tpio  ", "poll1 mult=4294967297", "mmspd=", "MMIO FAST 95FDISK",
]

# ---- request_stream_fuzz: request scripts -----------------------------------------------------

DISK, REMOVABLE, CDROM, OPTICAL, TAPE = range(5)
IN, OUT, GIVEN = 0x01, 0x02, 0x80
UNTIL_IDLE = 3
TIMEOUT_10S = 3  # index into the target's time-outs


def request(cdb, flags=0, length=0, sense=18, given=b"", host=None, run=UNTIL_IDLE, force=False):
    """One SCSI request record; host is (byte count, first time-out, second time-out)."""
    out = [0x80 if force else 0x00, len(cdb), 0x00, cdb[0], *cdb[1:]]
    if host is not None:
        flags |= 0x40
    if given:
        flags |= GIVEN | OUT
    out.append(flags)
    out += struct.pack("<H", length)
    if flags & OUT:
        if flags & GIVEN:
            out += [len(given), *given]
        out.append(0x5A)  # pattern seed for the rest
    out.append(sense)
    out.append(0x00)  # target 0, LUN 0, path 0; a 16-bit host count
    out.append(TIMEOUT_10S)
    if host is not None:
        out += struct.pack("<H", host[0])
        out += [host[1], host[2]]
    out.append(run)
    return out


def reset():
    return [0x06, UNTIL_IDLE]


def restart():
    return [0x07, UNTIL_IDLE]


def cdb10(op, lba, blocks):
    return [op, 0, *struct.pack(">I", lba), 0, *struct.pack(">H", blocks), 0]


DISK_SCRIPT = [
    request([0x12, 0, 0, 0, 36, 0], IN, 36),
    request(cdb10(0x25, 0, 0), IN, 8),
    request(cdb10(0x28, 8, 16), IN, 16 * 512),
    request(cdb10(0x2A, 8, 2), OUT, 2 * 512),
    request(cdb10(0x2F, 8, 300)),
    request([0x1A, 0, 0x3F, 0, 64, 0], IN, 64),
    request([0x00, 0, 0, 0, 0, 0]),
    reset(),
    request(cdb10(0x28, 0, 1), IN, 512),
]
REMOVABLE_SCRIPT = [
    request([0x00, 0, 0, 0, 0, 0]),
    request(cdb10(0x25, 0, 0), IN, 8),
    request([0x1E, 0, 0, 0, 1, 0]),
    request([0x1E, 0, 0, 0, 0, 0]),
    request([0x04, 0, 0, 0, 0, 0], OUT, 12),
    request(cdb10(0x28, 4, 4), IN, 4 * 512),
    request([0x1B, 0, 0, 0, 0x02, 0]),
]
RECOVERY_PAGE = [0x01, 0x0A, 0x00, 0x07, 0, 0, 0, 0, 0x03, 0, 0, 0]
CDROM_SCRIPT = [
    request([0x12, 0, 0, 0, 36, 0], IN, 36),
    request([0x00, 0, 0, 0, 0, 0]),
    request(cdb10(0x25, 0, 0), IN, 8),
    request(cdb10(0x28, 4, 2), IN, 2 * 2048),
    request([0x08, 0, 0, 4, 2, 0], IN, 2 * 2048),
    request([0xBE, 0, 0, 0, 0, 5, 0, 0, 2, 0xF8, 0, 0], IN, 3 * 2352, host=(2 * 2352, 10, 10)),
    request([0x1A, 0, 0x01, 0, 0xFE, 0], IN, 0xFE),
    request([0x5A, 0, 0x2A, 0, 0, 0, 0, 0x01, 0x00, 0], IN, 0x100),
    request([0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0], OUT, 20, given=bytes(8) + bytes(RECOVERY_PAGE)),
    request([0x15, 0x10, 0, 0, 24, 0], OUT, 24,
            given=bytes([0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x08, 0]) + bytes(RECOVERY_PAGE)),
    request([0x03, 0, 0, 0, 18, 0], IN, 18),
    reset(),
    request(cdb10(0x28, 6, 1), IN, 2048),
]
OPTICAL_SCRIPT = [
    request(cdb10(0x25, 0, 0), IN, 8),
    request(cdb10(0x28, 2, 4), IN, 4 * 512),
    request(cdb10(0x2A, 2, 2), OUT, 2 * 512),
    request(cdb10(0x2F, 0, 16)),
    request([0x04, 0, 0, 0, 0, 0]),
    request([0x5A, 0, 0x01, 0, 0, 0, 0, 0x01, 0x00, 0], IN, 0x100),
    restart(),
]
TAPE_SCRIPT = [
    request([0x05, 0, 0, 0, 0, 0], IN, 6),
    request([0x08, 0x01, 0, 0, 1, 0], IN, 512),
    request([0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0], IN, 20),
    request([0x11, 0x00, 0, 0, 1, 0]),
    request([0x0A, 0x01, 0, 0, 1, 0], OUT, 512),
    request([0x10, 0, 0, 0, 1, 0]),
    request([0x01, 0, 0, 0, 0, 0]),
    request([0x00, 0, 0, 0, 0, 0]),
]
SCRIPTS = {DISK: DISK_SCRIPT, REMOVABLE: REMOVABLE_SCRIPT, CDROM: CDROM_SCRIPT,
           OPTICAL: OPTICAL_SCRIPT, TAPE: TAPE_SCRIPT}
KIND_NAMES = {DISK: "disk", REMOVABLE: "removable", CDROM: "cdrom", OPTICAL: "optical",
              TAPE: "tape"}
# Options byte: the data-port mode (0 PIO32, 1 PIO16, 2 the window) and "noint" (0x04).
MODES = {"pio32": 0x00, "pio16": 0x01, "window": 0x02, "pio32-noint": 0x04, "window-noint": 0x06}


# ---- pe_image_fuzz: the driver files -------------------------------------------------------

DRIVER_FILES = (("brivane.mpd", "win9x-file"), ("brivanew2.sys", "win2000-file"))


def main():
    windows = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "windows")
    for file, name in DRIVER_FILES:
        path = os.path.join(windows, file)
        if os.path.exists(path):
            with open(path, "rb") as f:
                write("pe_image_fuzz", name, f.read())

    for i, text in enumerate(ARGUMENTS):
        write("parse_option_fuzz", "arguments-%02d" % i, text.encode())

    for build, build_name in ((0, "win9x"), (1, "win2000")):
        for kind, script in SCRIPTS.items():
            for mode_name, mode in MODES.items():
                if build == 1 and mode & 0x03:
                    continue  # the Windows 2000 build moves data with PIO32 only
                body = [record for step in script for record in step]
                data = [build | kind << 1, mode] + body
                write("request_stream_fuzz",
                      "%s-%s-%s" % (build_name, KIND_NAMES[kind], mode_name), data)

    rng = random.Random(14)
    for build, build_name in ((0, "win9x"), (1, "win2000")):
        for kind, kind_name in ((0, "disk"), (1, "packet")):
            header = build | kind << 1
            # The default scenario with a device that never lies.
            write("hostile_device_fuzz", "%s-%s-benign" % (build_name, kind_name),
                  [header, 32, 0] + [0] * 32)
            for n, (script, device) in enumerate(((48, 256), (128, 1024), (256, 4096))):
                data = [header, *struct.pack("<H", script)]
                data += [rng.randrange(256) for _ in range(script + device)]
                write("hostile_device_fuzz", "%s-%s-%d" % (build_name, kind_name, n), data)


if __name__ == "__main__":
    main()
