#!/usr/bin/env python3
"""Writes the checksum of a PE image into its optional header, as the loader of a driver checks it.

The checksum is the 16-bit one's-complement-style sum of the file taken as little-endian words
(the checksum field itself counted as zero, an odd last byte as a word of its own), folded to
16 bits, plus the file's length.
"""
import struct
import sys


def checksum_offset(data: bytes) -> int:
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe : pe + 4] != b"PE\0\0":
        raise SystemExit("not a PE image")
    return pe + 4 + 20 + 64  # signature, file header, then the checksum at 64 in the optional one


def pe_checksum(data: bytes, field: int) -> int:
    total = 0
    for i in range(0, len(data) - 1, 2):
        if i in (field, field + 2):
            continue
        total += data[i] | data[i + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    if len(data) % 2:
        total += data[-1]
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main() -> None:
    if len(sys.argv) != 3:
        raise SystemExit("usage: pe_checksum.py IN OUT")
    data = bytearray(open(sys.argv[1], "rb").read())
    field = checksum_offset(data)
    struct.pack_into("<I", data, field, pe_checksum(bytes(data), field))
    open(sys.argv[2], "wb").write(data)


if __name__ == "__main__":
    main()
