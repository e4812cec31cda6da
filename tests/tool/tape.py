"""Tape files as the simulated tape drive keeps them: entries of a 4-byte little-endian length and
the record; a length of 0 is a filemark.

  tape.py make PATH ENTRY...     ENTRY: FM, or a byte value (a 512-byte record of it)
  tape.py layout PATH            one word per entry: FM, the byte a record is filled with, or
                                 its length and "B"
  tape.py data PATH FIRST COUNT  the records of entries FIRST.. FIRST+COUNT-1, on stdout
"""
import sys

RECORD = 512


def entries(path):
    data = open(path, "rb").read()
    at, out = 0, []
    while at + 4 <= len(data):
        length = int.from_bytes(data[at:at + 4], "little")
        out.append(data[at + 4:at + 4 + length])
        at += 4 + length
    return out


def make(path, items):
    with open(path, "wb") as f:
        for item in items:
            if item == "FM":
                records = [b""]
            else:
                records = [bytes([int(item)]) * RECORD]
            for r in records:
                f.write(len(r).to_bytes(4, "little") + r)


def layout(path):
    words = []
    for r in entries(path):
        if not r:
            words.append("FM")
        elif r == bytes([r[0]]) * len(r) and len(r) == RECORD:
            words.append(str(r[0]))
        else:
            words.append("%dB" % len(r))
    print(" ".join(words))


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == "make":
        make(path, sys.argv[3:])
    elif command == "layout":
        layout(path)
    elif command == "data":
        first, count = int(sys.argv[3]), int(sys.argv[4])
        sys.stdout.buffer.write(b"".join(entries(path)[first:first + count]))
    else:
        sys.exit(__doc__)


main()
