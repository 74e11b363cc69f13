#!/usr/bin/env python3
"""`tail -F` follows a `file:` target through both rotation schemes, with a gap. The test feeds
pacely its lines on standard input (`stdin out`) one at a time and waits for tail to show each, so
what tail gets depends on what the rotation did, not on how fast the machine is:

- rename: tail gets every line once, in order, and the numbered files hold them all;
- copytruncate, tail keeping up: tail gets every line, while the lines the stats file lists for
  each rotation's window are in none of the files, and the files hold all the others;
- copytruncate, tail held (SIGSTOP) from the copy until after the cut, as a reader busy at that
  moment is: tail then misses exactly the lines the stats file lists, and no other.

Usage: tail_rotation_round_trip.py PACELY"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PACELY = os.path.abspath(sys.argv[1])
LINES = [f"line {n:03d}" for n in range(1, 10)]
PER_FILE = 4
# The two lines fed after the copy are written well within this; the next comes after it.
WINDOW = LINES[PER_FILE:PER_FILE + 2]
GAP_MS = {"rename": 300, "copytruncate": 3000}
WAIT_S = 30


def wait_for(what, test):
    deadline = time.monotonic() + WAIT_S
    while not test():
        if time.monotonic() > deadline:
            sys.exit(f"FAILED: gave up waiting for {what}")
        time.sleep(0.01)


def text_of(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def one_run(folder, scheme, hold_tail):
    log = os.path.join(folder, "app.log")
    tailed = os.path.join(folder, "tailed.log")
    stats_path = os.path.join(folder, "stats.json")
    # The log exists before tail starts, so tail follows it from its first byte.
    open(log, "w").close()
    tail = subprocess.Popen(["tail", "-F", "-n", "+1", "-s", "0.05", log],
                            stdout=open(tailed, "wb"), stderr=subprocess.DEVNULL)
    pacely = subprocess.Popen(
        [PACELY, "--stdin", "out", "--to", "file:" + log, "--rotate.lines", str(PER_FILE),
         "--rotate.scheme", scheme, "--rotate.gap_ms", str(GAP_MS[scheme]), "--stats_file", stats_path],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def feed(line):
        pacely.stdin.write((line + "\n").encode())
        pacely.stdin.flush()

    def tail_shows(line):
        wait_for(f"tail to show {line!r}", lambda: line + "\n" in text_of(tailed))

    try:
        if scheme == "rename":
            for line in LINES:
                feed(line)
                tail_shows(line)
        else:
            for line in LINES[:PER_FILE]:
                feed(line)
                tail_shows(line)
            if hold_tail:
                tail.send_signal(signal.SIGSTOP)
            wait_for("the copy", lambda: text_of(log + ".1").count("\n") == PER_FILE)
            # The copy began before it could be seen: the gap is over this long after at least.
            gap_over = time.monotonic() + GAP_MS[scheme] / 1000
            for line in WINDOW:
                feed(line)
                if hold_tail:
                    wait_for(f"{line!r} in the log", lambda line=line: line in text_of(log))
                else:
                    tail_shows(line)
            time.sleep(max(0.0, gap_over - time.monotonic()) + 0.05)
            after = LINES[PER_FILE + 2]
            feed(after)
            # The cut comes before the next line is written; the log then holds less than
            # tail has read, so tail sees the truncation even if it was held until now.
            wait_for("the cut", lambda: after in text_of(log)
                     and LINES[PER_FILE - 1] not in text_of(log))
            if hold_tail:
                tail.send_signal(signal.SIGCONT)
            for line in LINES[PER_FILE + 2:]:
                if line != after:
                    feed(line)
                tail_shows(line)
        _, err = pacely.communicate(timeout=WAIT_S)
        assert pacely.returncode == 0, (scheme, err)
    finally:
        tail.send_signal(signal.SIGCONT)
        tail.terminate()
        tail.wait()
    files = {name: text_of(os.path.join(folder, name)).splitlines()
             for name in os.listdir(folder) if name.startswith("app.log")}
    got = text_of(tailed).splitlines()
    stats = json.load(open(stats_path))
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    return got, files, stats["targets"][0]


def window_lines(target):
    numbers = []
    for rotation in target["rotations"]:
        if rotation["lost_lines"]:
            first, last = rotation["lost_lines"]
            numbers.extend(range(first, last + 1))
    return [LINES[n - 1] for n in numbers]


def in_files(files):
    # The oldest numbered file first, the log itself last.
    order = sorted(files, key=lambda name: -int(name.rsplit(".", 1)[1]) if name[-1].isdigit()
                   else 0)
    return [line for name in order for line in files[name]]


def main():
    if not shutil.which("tail"):
        sys.exit("FAILED: tail is not installed (tools/setup installs coreutils)")
    with tempfile.TemporaryDirectory(prefix="pacely-tail-") as folder:
        got, files, target = one_run(folder, "rename", hold_tail=False)
        assert got == LINES, ("rename: tail got", got)
        assert in_files(files) == LINES, ("rename: the files hold", files)
        assert target["lines"] == len(LINES) and window_lines(target) == [], target

        got, files, target = one_run(folder, "copytruncate", hold_tail=False)
        lost = window_lines(target)
        assert lost == WINDOW, ("copytruncate: the window", target)
        assert got == LINES, ("copytruncate: tail, keeping up, got", got)
        assert in_files(files) == [line for line in LINES if line not in lost], (files, lost)
        print("copytruncate: tail kept up and got every line; the files lack the windows'", lost)

        got, files, target = one_run(folder, "copytruncate", hold_tail=True)
        lost = window_lines(target)
        assert lost == WINDOW, ("copytruncate: the window", target)
        missed = [line for line in LINES if line not in got]
        assert missed == lost, ("copytruncate: the held tail missed", missed, "windows", lost)
        assert got == [line for line in LINES if line not in lost], got
        assert in_files(files) == got, files
        print("copytruncate: tail held across the cut missed", missed, "= the stats' windows")
    print("ok: tail -F through rename and copytruncate")


if __name__ == "__main__":
    main()
