#!/usr/bin/env python3
"""Changes a guest's CD-ROM medium when the guest asks for it, through QEMU's QMP socket.

    media_change.py LOG QMP_SOCKET CONSOLE_FIFO MEDIA_DIR

The guest prints "BRIVANE-QEMU-CHANGE NAME" on its console (LOG) and then waits for a line on
its console input (CONSOLE_FIFO); NAME.iso in MEDIA_DIR goes into the drive with id cd0, and only
once QEMU has answered is "changed NAME" written to the guest. Runs until the guest has finished (or is stopped with QEMU).
"""
import json
import os
import re
import socket
import sys
import time

log_path, qmp_path, fifo_path, media_dir = sys.argv[1:5]
request = re.compile(rb"^BRIVANE-QEMU-CHANGE ([a-z0-9]+)\r?$", re.M)


def qmp_connect():
    for _ in range(100):
        try:
            s = socket.socket(socket.AF_UNIX)
            s.connect(qmp_path)
            return s.makefile("rwb", buffering=0)
        except OSError:
            time.sleep(0.1)
    sys.exit("media_change: no QMP socket at " + qmp_path)


def ask(qmp, command, **arguments):
    qmp.write(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
    while True:
        answer = json.loads(qmp.readline())
        if "return" in answer or "error" in answer:
            return answer


qmp = qmp_connect()
json.loads(qmp.readline())  # the greeting
ask(qmp, "qmp_capabilities")
console = os.open(fifo_path, os.O_RDWR)
handled = 0
while True:
    try:
        with open(log_path, "rb") as f:
            text = f.read()
    except FileNotFoundError:
        text = b""
    names = request.findall(text)
    for name in names[handled:]:
        medium = os.path.join(media_dir, name.decode() + ".iso")
        answer = ask(qmp, "blockdev-change-medium", id="cd0", filename=medium, format="raw",
                     **{"read-only-mode": "read-only"})
        verdict = "changed" if "return" in answer else "failed"
        if verdict == "failed":
            print("media_change:", name.decode(), answer["error"].get("desc"), file=sys.stderr)
        os.write(console, b"%s %s\n" % (verdict.encode(), name))
    handled = len(names)
    if b"BRIVANE-QEMU-DONE" in text:
        break
    time.sleep(0.2)
