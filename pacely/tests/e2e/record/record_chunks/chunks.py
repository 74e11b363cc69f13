#!/usr/bin/env python3
"""Writes known chunks to standard output and standard error at known times, then exits with
status 3. The chunks hold partial lines, CR-driven progress, a UTF-8 character cut in two across
writes, bytes that are not UTF-8 and characters JSON must escape; each is one write(2)."""

import os
import sys
import time

OUT, ERR = 1, 2
# (milliseconds after the start, stream, bytes)
CHUNKS = [
    (0, OUT, b"build started\n"),
    (0, ERR, b"warning: first\n"),
    (100, OUT, b"progress 10%\r"),
    (200, OUT, b"progress 50%\r"),
    (300, OUT, b"progress 100%\n"),
    (300, ERR, b"half a line, "),
    (400, ERR, b"the rest\n"),
    (400, OUT, b"caf\xc3"),
    (450, OUT, b"\xa9 \xff\xfe bytes\n"),
    (500, ERR, b"\x1b[31mred\x1b[0m \"quoted\" \\ back\t\x01\n"),
    (500, OUT, b"no final LF"),
]
EXIT_STATUS = 3


def main():
    start = time.monotonic()
    for ms, fd, data in CHUNKS:
        delay = start + ms / 1000.0 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        os.write(fd, data)
    return EXIT_STATUS


if __name__ == "__main__":
    sys.exit(main())
