#!/usr/bin/env python3
"""Runs one end-to-end case of pacely: the real binary on a folder of inputs.

A case is a folder holding case.json, its input files, and the exact expected output:
expected_stdout and expected_stderr (a missing file means the stream stays empty). An
expected_<stream>.<platform> file takes the place of expected_<stream> on that platform.
The platforms are linux, windows and wine: the Windows build run under Wine, which takes
windows' skips and expected files where it has none of its own.
pacely runs with the case folder as its working directory.

case.json keys (only "args" and "status" are required):
  args          the arguments after the program path
  status        the exit status
  description   what the case shows
  stdout        "pipe" (the default) or "closed": the reading end is closed before pacely starts
  order         [[stream, line], ...]: these lines arrive in this order across both streams
  not_before_ms [[stream, line, ms], ...]: the line arrives no earlier than ms after the start
  not_after_ms  [[stream, line, ms], ...]: the line arrives within ms of the start (keep these
                generous: they catch a schedule gone wrong, not a slow machine)
  gap_ms        [[stream, line, stream, line, ms], ...]: the second line arrives at least ms
                after the first
  skip          {platform: reason}: the case is skipped there
A stream is "out" or "err"; a line is its text without the LF.

A line may come a little late on a busy machine, never early: lower bounds are exact, upper
bounds are only there to tell a wrong schedule from a slow one.
"""

import argparse
import json
import os
import shlex
import subprocess
import sys
import threading
import time
from pathlib import Path

SKIPPED = 77  # CTest's SKIP_RETURN_CODE for this runner


def default_platform():
    return "windows" if sys.platform.startswith(("win", "cygwin")) else "linux"


def platform_chain(platform):
    """The platform and those it falls back on, most specific first."""
    return (platform, "windows") if platform == "wine" else (platform,)


def expected(case_dir, stream, platform):
    names = [f"expected_{stream}.{p}" for p in platform_chain(platform)]
    for name in names + [f"expected_{stream}"]:
        path = case_dir / name
        if path.exists():
            return path.read_bytes()
    return b""


class Collector:
    """Reads one stream line by line, stamping each line with its arrival time."""

    def __init__(self, name, pipe, start, events, lock):
        self.name, self.pipe, self.start = name, pipe, start
        self.events, self.lock = events, lock
        self.data = bytearray()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        for line in iter(self.pipe.readline, b""):
            stamp = (time.monotonic() - self.start) * 1000.0
            self.data += line
            text = line[:-1] if line.endswith(b"\n") else line
            with self.lock:
                self.events.append((stamp, self.name, text.decode("utf-8", "replace")))
        self.pipe.close()


def run_case(args):
    case_dir = Path(args.case).resolve()
    spec = json.loads((case_dir / "case.json").read_text(encoding="utf-8"))
    skip = spec.get("skip", {})
    for platform in platform_chain(args.platform):
        if platform in skip:
            print(f"skipped on {platform}: {skip[platform]}")
            return SKIPPED

    command = shlex.split(args.launcher) if args.launcher else []
    # The case runs in its own folder: a launcher named by a relative path is resolved here first,
    # a bare name is looked up on PATH.
    if command and "/" in command[0] and Path(command[0]).exists():
        command[0] = str(Path(command[0]).resolve())
    pacely = Path(args.pacely)
    # The case runs in its own folder, so a relative path to the binary must not depend on it.
    if pacely.exists():
        pacely = pacely.resolve()
    command += [str(pacely)] + spec["args"]
    stdout_mode = spec.get("stdout", "pipe")

    events, lock = [], threading.Lock()
    closed_write_end = None
    if stdout_mode == "closed":
        read_end, closed_write_end = os.pipe()
        os.close(read_end)
        stdout_target = closed_write_end
    else:
        stdout_target = subprocess.PIPE

    start = time.monotonic()
    proc = subprocess.Popen(command, cwd=case_dir, stdin=subprocess.DEVNULL,
                            stdout=stdout_target, stderr=subprocess.PIPE)
    if closed_write_end is not None:
        os.close(closed_write_end)
    collectors = {"err": Collector("err", proc.stderr, start, events, lock)}
    if proc.stdout is not None:
        collectors["out"] = Collector("out", proc.stdout, start, events, lock)
    try:
        status = proc.wait(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        print(f"FAIL: no exit within {args.timeout} s")
        return 1
    for c in collectors.values():
        c.thread.join()

    failures = []
    if status != spec["status"]:
        failures.append(f"exit status {status}, expected {spec['status']}")
    for stream, key in (("stdout", "out"), ("stderr", "err")):
        if key not in collectors:
            continue
        want = expected(case_dir, stream, args.platform)
        got = bytes(collectors[key].data)
        if got != want:
            failures.append(f"{stream} differs\n  expected: {want!r}\n  actual:   {got!r}")

    events.sort(key=lambda e: e[0])

    def first_arrival(stream, line):
        for stamp, name, text in events:
            if name == stream and text == line:
                return stamp
        return None

    order = spec.get("order", [])
    if order:
        arrivals = [first_arrival(s, l) for s, l in order]
        missing = [order[i] for i, a in enumerate(arrivals) if a is None]
        if missing:
            failures.append(f"lines never arrived: {missing}")
        elif arrivals != sorted(arrivals):
            seen = [f"{s}:{l} @{a:.0f}ms" for (s, l), a in zip(order, arrivals)]
            failures.append("lines arrived out of order: " + ", ".join(seen))

    for stream, line, ms in spec.get("not_before_ms", []):
        at = first_arrival(stream, line)
        if at is None:
            failures.append(f"{stream}:{line} never arrived")
        elif at < ms:
            failures.append(f"{stream}:{line} arrived at {at:.1f} ms, before {ms} ms")

    for stream, line, ms in spec.get("not_after_ms", []):
        at = first_arrival(stream, line)
        ms += args.startup_slack_ms
        if at is None:
            failures.append(f"{stream}:{line} never arrived")
        elif at > ms:
            failures.append(f"{stream}:{line} arrived at {at:.1f} ms, after {ms} ms")

    for s1, l1, s2, l2, ms in spec.get("gap_ms", []):
        a, b = first_arrival(s1, l1), first_arrival(s2, l2)
        if a is None or b is None:
            failures.append(f"{s1}:{l1} or {s2}:{l2} never arrived")
        elif b - a < ms:
            failures.append(f"{s2}:{l2} came {b - a:.1f} ms after {s1}:{l1}, less than {ms} ms")

    if failures:
        print(f"FAIL {case_dir.name}: {spec.get('description', '')}")
        for f in failures:
            print("  " + f)
        print("  arrivals: " + "; ".join(f"{n}:{t!r} @{s:.1f}ms" for s, n, t in events))
        return 1
    print(f"ok {case_dir.name}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pacely", required=True, help="path of the pacely binary")
    parser.add_argument("--case", required=True, help="the case folder")
    parser.add_argument("--launcher", default="", help="command put before the binary, e.g. wine")
    parser.add_argument("--platform", default=default_platform(),
                        help="linux, windows or wine: picks skips and expected_<stream>.<platform>")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds before giving up")
    # Wine may take a second or more to start a program on a busy machine; the clock starts
    # before the launcher does.
    parser.add_argument("--startup-slack-ms", type=float, default=0.0,
                        help="added to every not_after_ms bound, for a launcher's own start-up")
    return run_case(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
