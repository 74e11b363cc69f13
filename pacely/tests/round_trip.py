#!/usr/bin/env python3
"""Records a program with `pacely record`, plays the recording with `pacely --cast`, and checks
that both streams come back byte for byte (bytes that are not UTF-8 as U+FFFD), with the
program's exit status, and that no chunk plays earlier than it was written.

Usage: round_trip.py PACELY    (the program is e2e/record/record_chunks/chunks.py)"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "e2e" / "record" / "record_chunks"))
import chunks  # noqa: E402

# A slow machine may be late by this much, never early.
LATE_SLACK_MS = 400
# Two reads may stamp two chunks written this far apart closer together.
EARLY_JITTER_MS = 20


def expected(fd):
    """What the program writes to `fd`, as a recording holds it."""
    raw = b"".join(data for _, where, data in chunks.CHUNKS if where == fd)
    return raw.decode("utf-8", "replace").encode("utf-8")


def arrivals(pipe, start, out):
    """Every read of `pipe` with its time after `start` in ms."""
    while True:
        data = os.read(pipe.fileno(), 65536)
        if not data:
            return
        out.append(((time.monotonic() - start) * 1000.0, data))


def play(pacely, recording):
    start = time.monotonic()
    proc = subprocess.Popen([pacely, "--cast", recording], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    reads = {1: [], 2: []}
    threads = [threading.Thread(target=arrivals, args=(pipe, start, reads[fd]))
               for fd, pipe in ((1, proc.stdout), (2, proc.stderr))]
    for t in threads:
        t.start()
    status = proc.wait(timeout=30)
    for t in threads:
        t.join()
    return status, reads


def arrival_of(reads, offset):
    """When the stream's first `offset` bytes had all arrived, in ms; None if they never did."""
    total = 0
    for ms, data in reads:
        total += len(data)
        if total >= offset:
            return ms
    return None


def events_of(recording):
    """The recording's events after its header: (seconds, code, data as bytes)."""
    with open(recording, encoding="utf-8") as f:
        next(f)
        return [(e[0], e[1], e[2].encode("utf-8")) for e in map(json.loads, f)]


def main():
    pacely = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        recording = os.path.join(tmp, "chunks.cast")
        rec = subprocess.run([pacely, "record", "--quiet", "-o", recording, "--", sys.executable,
                              str(HERE / "e2e" / "record" / "record_chunks" / "chunks.py")],
                             capture_output=True, timeout=30)
        if rec.returncode != chunks.EXIT_STATUS:
            failures.append(f"record: exit status {rec.returncode}, expected {chunks.EXIT_STATUS}")
        events = events_of(recording)
        status, reads = play(pacely, recording)
    if status != chunks.EXIT_STATUS:
        failures.append(f"play: exit status {status}, expected {chunks.EXIT_STATUS}")
    for fd in (1, 2):
        got = b"".join(data for _, data in reads[fd])
        if got != expected(fd):
            failures.append(f"fd {fd}: played {got!r}, expected {expected(fd)!r}")
    # The recorder stamps each chunk when it reads it: after the program wrote it, and so no
    # earlier on the recording's clock than the program's own schedule says.
    timed = [e for e in events if e[1] in ("o", "e")]
    zero = timed[0][0] if timed else 0.0
    for (ms, _, data), (seconds, _, _) in zip(chunks.CHUNKS, timed):
        if not ms - EARLY_JITTER_MS <= (seconds - zero) * 1000.0 <= ms + LATE_SLACK_MS:
            failures.append(f"{data!r} recorded at {(seconds - zero) * 1000.0:.1f} ms, "
                            f"written at {ms} ms")
    # Playback counts from its own start, after the process was started here: never early.
    offsets = {"o": 0, "e": 0}
    for seconds, code, data in timed:
        offsets[code] += len(data)
        at = arrival_of(reads[1 if code == "o" else 2], offsets[code])
        if at is None:
            continue
        if at < seconds * 1000.0:
            failures.append(f"{data!r} played at {at:.1f} ms, before its {seconds * 1000.0:.1f} ms")
        elif at > seconds * 1000.0 + LATE_SLACK_MS:
            failures.append(f"{data!r} played at {at:.1f} ms, long after its "
                            f"{seconds * 1000.0:.1f} ms")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
