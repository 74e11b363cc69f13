#!/usr/bin/env python3
"""Holds the same conversation three times with each of a few real interactive programs: with the
program itself over pipes, through `pacely record --stdin`, and with `pacely --cast REC
--interactive` standing in for it. Both streams must come back byte for byte and the exit status
must be the program's, and each of pacely's responses must come no earlier than its recorded gap
after the input that asked for it.

Usage: conversation_round_trip.py PACELY"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

SKIPPED = 77
# A turn's input is sent once the program has been quiet this long.
QUIET_S = 0.3
# The recording keeps microseconds; its gaps may round up by that much.
ROUNDING_MS = 0.002

# Each conversation: the program, the inputs (None closes standard input) and the status it ends
# with. python3's prompts go to standard error; sqlite3 writes none to a pipe.
CONVERSATIONS = [
    ("bc", ["bc", "-q"], ["2+2\n", "scale=3; 10/4\n", "x = 7\nx * 6\n", "1/0\n", None], 0),
    ("python3", [sys.executable, "-i", "-q", "-u"],
     ["1 + 1\n", "print('caf\u00e9')\n", "1 / 0\n", "import sys; sys.exit(4)\n"], 4),
    ("sqlite3", ["sqlite3"],
     ["create table t(a);\n", "insert into t values (1), (2);\n", "select sum(a) from t;\n",
      "select nope;\n", ".exit 3\n"], 3),
]


class Reader:
    """Reads one pipe to its end, stamping each read."""

    def __init__(self, pipe, name, reads):
        self.pipe, self.name, self.reads = pipe, name, reads
        self.data = bytearray()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            chunk = os.read(self.pipe.fileno(), 65536)
            if not chunk:
                return
            self.reads.append((time.monotonic(), self.name, chunk))
            self.data += chunk


def converse(command, inputs):
    """Runs `command`, sending each input once it has gone quiet. The two streams, the status,
    when each input was written and every stamped read."""
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    reads = []
    readers = [Reader(proc.stdout, "o", reads), Reader(proc.stderr, "e", reads)]
    written = []
    for text in inputs:
        last = time.monotonic()
        while True:
            time.sleep(0.02)
            latest = max([last] + [r[0] for r in reads])
            if time.monotonic() - latest >= QUIET_S:
                break
            if proc.poll() is not None:
                break
        # Stamped before the write: the program can read it no earlier, however late this
        # thread gets back from the write.
        written.append(time.monotonic())
        if text is None:
            proc.stdin.close()
        else:
            try:
                proc.stdin.write(text.encode("utf-8"))
                proc.stdin.flush()
            except BrokenPipeError:
                pass
    status = proc.wait(timeout=60)
    for r in readers:
        r.thread.join()
    if not proc.stdin.closed:
        proc.stdin.close()
    return bytes(readers[0].data), bytes(readers[1].data), status, written, reads


def recorded_turns(path):
    """Each turn of the recording as (its input, whether it ends the input, its answer). The
    answer is the next "o" or "e" event as (the gap in ms from the turn's last "i" event, its
    stream, the bytes of that stream before it), or None when nothing is written before the
    next turn."""
    with open(path, encoding="utf-8") as f:
        next(f)
        events = [json.loads(line) for line in f]
    # The bytes of each stream written before each event.
    before, sent = [], {"o": 0, "e": 0}
    for e in events:
        before.append(dict(sent))
        if e[1] in sent:
            sent[e[1]] += len(e[2].encode("utf-8"))
    turns = []
    i = 0
    while i < len(events):
        if events[i][1] != "i":
            i += 1
            continue
        data, ends = "", False
        while i < len(events) and events[i][1] == "i":
            data += events[i][2]
            ends = ends or events[i][2] == ""
            i += 1
        last_input = events[i - 1][0]
        answer = None
        for k in range(i, len(events)):
            code = events[k][1]
            if code == "i":
                break
            if code in ("o", "e"):
                answer = ((events[k][0] - last_input) * 1000.0, code, before[k][code])
                break
        turns.append((data, ends, answer))
    return turns


def first_read_past(reads, stream, offset):
    """The stamp of the read that brought the byte after the first `offset` bytes of the stream,
    or None. A stamp comes after its read, so it is never earlier than the byte was written."""
    got = 0
    for stamp, name, chunk in reads:
        if name != stream:
            continue
        got += len(chunk)
        if got > offset:
            return stamp
    return None


def last_writes(turns, inputs, written):
    """When the last input of each turn was written; None for a turn the inputs don't make up.
    Inputs that the program answered nothing to share a turn with the next."""
    out, k = [], 0
    for data, ends, _ in turns:
        joined, at = "", None
        while k < len(inputs):
            text = inputs[k]
            if text is None:
                if ends and joined == data:
                    at = written[k]
                    k += 1
                break
            if not data.startswith(joined + text):
                break
            joined += text
            at = written[k]
            k += 1
            if joined == data and not ends:
                break
        out.append(at if joined == data else None)
    return out


def check(name, want, got, what):
    if want != got:
        print(f"FAIL {name}: {what}\n  program: {want!r}\n  got:     {got!r}")
        return False
    return True


def round_trip(pacely, work, name, command, inputs, status):
    direct = converse(command, inputs)
    ok = check(name, status, direct[2], "the program's own exit status")
    rec = str(work / f"{name}.cast")
    recorded = converse([pacely, "record", "--stdin", "-o", rec, "--"] + command, inputs)
    played = converse([pacely, "--cast", rec, "--interactive"], inputs)
    for label, run in (("record --stdin", recorded), ("--interactive", played)):
        ok &= check(name, direct[0], run[0], f"standard output through {label}")
        ok &= check(name, direct[1], run[1], f"standard error through {label}")
        ok &= check(name, direct[2], run[2], f"exit status through {label}")
    turns = recorded_turns(rec)
    _, _, _, written, reads = played
    ends = last_writes(turns, inputs, written)
    if None in ends:
        print(f"FAIL {name}: the recorded turns {[t[0] for t in turns]!r} are not the inputs")
        return False
    for turn, ((_, _, answer), at) in enumerate(zip(turns, ends), start=1):
        if answer is None:
            continue
        # The answer's own bytes, not whatever is read next: a reader late for the turn before
        # may still be bringing that turn's output.
        gap, stream, offset = answer
        first = first_read_past(reads, stream, offset)
        if first is None:
            continue
        waited_ms = (first - at) * 1000.0
        if waited_ms + ROUNDING_MS < gap:
            print(f"FAIL {name}: turn {turn} answered {waited_ms:.3f} ms after its input, "
                  f"recorded {gap:.3f} ms after it")
            ok = False
    if ok:
        print(f"ok {name}: {len(turns)} turns, status {status}, "
              f"{len(direct[0])} + {len(direct[1])} bytes")
    return ok


def main():
    pacely = str(Path(sys.argv[1]).resolve())
    missing = [c[0] for c in CONVERSATIONS if shutil.which(c[1][0]) is None]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed (tools/setup installs them)")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="pacely-conversation-") as tmp:
        results = [round_trip(pacely, Path(tmp), *c) for c in CONVERSATIONS]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
