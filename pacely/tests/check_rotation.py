#!/usr/bin/env python3
"""The worked example of pacely check: pacely writes 1,000,000 stamped lines into a log that a
shell loop rotates, once by rename and once by copy and truncate, while `tail -F` follows the log
into a second file; pacely check then reports on the rotated files and on what tail delivered.

What must hold is asserted: under rename the rotated files hold every line once. What depends on
the machine's timing (the lines a copy and truncate loses, what tail missed) is printed, not
asserted. The JUnit file of both runs holds one well-formed test case per producer.

Usage: check_rotation.py PACELY [--lines N] [--keep DIR]"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree

# The rotating loops, one rotation every 50 ms until the file "done" appears.
RENAME_LOOP = r"""
i=0
while [ ! -e done ]; do
    sleep 0.05
    i=$((i + 1))
    mv rotated/app.log rotated/app.log.$i 2>/dev/null
done
"""
COPYTRUNCATE_LOOP = r"""
i=0
while [ ! -e done ]; do
    sleep 0.05
    i=$((i + 1))
    cp rotated/app.log rotated/app.log.$i && : > rotated/app.log
done
"""


def relay_reopening(source, path):
    """Appends what `source` gives to `path`, opening it again once a rename took it away, as a
    logger that rotates by rename does."""
    out = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    pending = b""
    while True:
        chunk = source.read(1 << 16)
        if not chunk:
            break
        pending += chunk
        end = pending.rfind(b"\n") + 1
        if end == 0:
            continue
        try:
            moved = os.stat(path).st_ino != os.fstat(out).st_ino
        except FileNotFoundError:
            moved = True
        if moved:
            os.close(out)
            out = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        os.write(out, pending[:end])
        pending = pending[end:]
    if pending:
        os.write(out, pending)
    os.close(out)


def wait_until_still(path, quiet_s=1.0, most_s=30.0):
    """Waits until `path` stops growing for `quiet_s`, at most `most_s`."""
    deadline = time.monotonic() + most_s
    size, since = -1, time.monotonic()
    while time.monotonic() < deadline:
        now_size = os.path.getsize(path) if os.path.exists(path) else 0
        if now_size != size:
            size, since = now_size, time.monotonic()
        elif time.monotonic() - since >= quiet_s:
            return
        time.sleep(0.1)


def check(pacely, args):
    run = subprocess.run([pacely, "check"] + args, capture_output=True, text=True)
    return run.returncode, run.stdout, run.stderr


def one_run(pacely, work, mode, lines_file, tail):
    """One rotation run in `work`; returns the producer id."""
    os.makedirs(os.path.join(work, "rotated"))
    log = os.path.join(work, "rotated", "app.log")
    # The log exists before tail starts: a tail started on a missing file may give up at once.
    open(log, "wb").close()
    producer = mode
    command = [pacely, "--out", lines_file, "--stamp.producer", producer,
               "--stats_file", os.path.join(work, "run.json")]
    follower = None
    if tail:
        follower = subprocess.Popen([tail, "-F", "-n", "+1", "-s", "0.05", log],
                                    stdout=open(os.path.join(work, "tail.log"), "wb"),
                                    stderr=subprocess.DEVNULL)
    loop = subprocess.Popen(["sh", "-c", RENAME_LOOP if mode == "rename" else COPYTRUNCATE_LOOP],
                            cwd=work)
    if mode == "rename":
        writer = subprocess.Popen(command + ["--stamp.form", "suffix"], stdout=subprocess.PIPE)
        relay = threading.Thread(target=relay_reopening, args=(writer.stdout, log))
        relay.start()
        status = writer.wait()
        relay.join()
    else:
        # Appending, as a logger must for a truncation to take its next line to the start.
        with open(log, "ab") as out:
            status = subprocess.run(command, stdout=out).returncode
    open(os.path.join(work, "done"), "w").close()
    loop.wait()
    if status != 0:
        sys.exit(f"{mode}: pacely ended with status {status}")
    if follower:
        wait_until_still(os.path.join(work, "tail.log"))
        follower.terminate()
        follower.wait()
    return producer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pacely")
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--keep")
    args = parser.parse_args()
    if os.name != "posix" or not shutil.which("sh"):
        print("skipped: needs a POSIX shell")
        return 77
    tail = shutil.which("tail")
    root = args.keep or tempfile.mkdtemp(prefix="pacely-check-")
    try:
        lines_file = os.path.join(root, "lines.txt")
        with open(lines_file, "w") as f:
            for n in range(args.lines):
                f.write(f"2024-05-01T12:00:00Z GET /item/{n} 200\n")
        failures = []
        works = {}
        for mode in ("rename", "copytruncate"):
            work = os.path.join(root, mode)
            os.makedirs(work)
            works[mode] = work
            producer = one_run(args.pacely, work, mode, lines_file, tail)
            stats = json.load(open(os.path.join(work, "run.json")))
            sent = stats["producers"][producer]
            if sent != {"lines": args.lines, "last_sequence": args.lines - 1}:
                failures.append(f"{mode}: the stats file lists {sent}")
            rotated = os.path.join(work, "rotated")
            files = len(os.listdir(rotated))
            status, out, err = check(args.pacely, ["--json", "--stats",
                                                   os.path.join(work, "run.json"), rotated])
            report = json.loads(out) if out else {}
            figures = report.get("producers", {}).get(producer, {})
            print(f"== {mode}: {files} files; pacely check on them, status {status}")
            print(check(args.pacely, ["--stats", os.path.join(work, "run.json"), rotated])[1])
            if status == 2 or not figures:
                failures.append(f"{mode}: pacely check failed: {err.strip()}")
                continue
            if figures["received"] + figures["lost"] - figures["duplicated"] != args.lines:
                failures.append(f"{mode}: received, lost and duplicated don't add up: {figures}")
            if mode == "rename" and (status != 0 or figures["lost"] != 0
                                     or figures["duplicated"] != 0):
                failures.append(f"rename: lines lost or doubled in the rotated files: {figures}")
            if tail:
                status, out, err = check(args.pacely, ["--stats", os.path.join(work, "run.json"),
                                                       os.path.join(work, "tail.log")])
                print(f"== {mode}: what tail -F delivered, status {status}")
                print(out + err)
                if status == 2:
                    failures.append(f"{mode}: pacely check failed on tail's file: {err.strip()}")
        # Both runs at once: two producers, so two test cases.
        junit = os.path.join(root, "check.xml")
        status, out, err = check(args.pacely, ["--max-lost", str(args.lines), "--junit", junit,
                                               os.path.join(works["rename"], "rotated"),
                                               os.path.join(works["copytruncate"], "rotated")])
        if status == 2:
            failures.append(f"junit: {err.strip()}")
        else:
            suite = ElementTree.parse(junit).getroot()
            cases = sorted(c.get("name") for c in suite.iter("testcase"))
            if suite.tag != "testsuite" or cases != ["copytruncate", "rename"]:
                failures.append(f"junit: test cases {cases} in {suite.tag}")
        for failure in failures:
            print("FAILED: " + failure)
        return 1 if failures else 0
    finally:
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
