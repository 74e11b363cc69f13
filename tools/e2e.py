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

Keys for bad inputs (POSIX only; a case using them skips windows):
  args          an item may also be {"text": [[part, count], ...]}, one argument made of each
                part repeated count times, or {"repeat": [argument, ...], "times": n}, those
                arguments n times over with "{i}" standing for 0 to n-1; "{pipe:NAME}" in an
                argument becomes /dev/fd/N, a pipe that gives the text pipes[NAME] and ends
  pipes         {name: text}: the pipes named in args, like the shell's <(echo text)
  generate      {file: [[part, count], ...]}: files made at run time, not committed
  expected_generated {stream: [[part, count], ...]}: the stream's exact bytes, made the same way
  chmod         {file: mode}: e.g. "000"; skip_as_root then gives the reason to skip as root,
                whom permissions don't stop
  remove_on_open  a file removed just before pacely opens it (a preloaded library does it),
                after the path check has seen it
  fail_open     a path whose every open fails with ENOENT (a preloaded library does it), as in a
                sandbox without it, e.g. "/proc/self/cmdline"
  stdout        also "head": read through `head -1`, which takes one line and goes away, or
                "full": /dev/full, where every write fails
  stop_after_ms pacely must still be running this long after the start (status "running"); it
                is then stopped, and the streams hold what had arrived
A case with generate, chmod, remove_on_open or fail_open runs in a scratch copy of its folder.

A line may come a little late on a busy machine, never early: lower bounds are exact, upper
bounds are only there to tell a wrong schedule from a slow one.
"""

import argparse
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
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


def build_bytes(parts):
    return b"".join(text.encode("utf-8") * count for text, count in parts)


def shown(data, limit=300):
    """A stream for a failure message, cut short when it is long."""
    if len(data) <= limit:
        return repr(data)
    return f"{data[:limit]!r}... ({len(data)} bytes)"


class BadInputs:
    """The run-time setup of bad-input cases: generated files and arguments, pipes, permissions,
    a file removed at its open, stdout through `head -1` or on /dev/full, a stop while waiting."""

    def __init__(self, spec, case_dir):
        self.spec, self.case_dir = spec, case_dir
        self.scratch = None
        self.pass_fds, self.writers, self.parent_fds = [], [], []
        self.head = None

    def skip_reason(self):
        reason = self.spec.get("skip_as_root")
        if reason and hasattr(os, "geteuid") and os.geteuid() == 0:
            return f"skipped as root: {reason}"
        return None

    def run_dir(self):
        """The folder pacely runs in: the case folder, or a scratch copy that may be changed."""
        if not any(k in self.spec for k in ("generate", "chmod", "remove_on_open", "fail_open")):
            return self.case_dir
        self.scratch = Path(tempfile.mkdtemp(prefix="pacely-e2e-"))
        run_dir = self.scratch / self.case_dir.name
        shutil.copytree(self.case_dir, run_dir)
        for name, parts in self.spec.get("generate", {}).items():
            (run_dir / name).write_bytes(build_bytes(parts))
        for name, mode in self.spec.get("chmod", {}).items():
            os.chmod(run_dir / name, int(mode, 8))
        return run_dir

    def arguments(self):
        out = []
        for item in self.spec["args"]:
            if isinstance(item, str):
                out.append(self.with_pipes(item))
            elif "text" in item:
                out.append(build_bytes(item["text"]).decode("utf-8"))
            else:
                for i in range(item["times"]):
                    out += [a.replace("{i}", str(i)) for a in item["repeat"]]
        return out

    def with_pipes(self, arg):
        for name, text in self.spec.get("pipes", {}).items():
            marker = "{pipe:" + name + "}"
            if marker in arg:
                # The shell's own numbers for process substitution, counting down from 63.
                fd = 63 - len(self.pass_fds)
                read_end, write_end = os.pipe()
                os.dup2(read_end, fd)
                os.close(read_end)
                self.pass_fds.append(fd)
                self.parent_fds.append(fd)
                self.writers.append((write_end, text.encode("utf-8")))
                arg = arg.replace(marker, f"/dev/fd/{fd}")
        return arg

    def environment(self, run_dir):
        shims = [(key, self.spec[key]) for key in ("remove_on_open", "fail_open")
                 if key in self.spec]
        if not shims:
            return None
        env = dict(os.environ)
        libraries = []
        for key, name in shims:
            library = run_dir / f"{key}.so"
            source = Path(__file__).resolve().parent / f"{key}.c"
            subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(library), str(source),
                            "-ldl"], check=True)
            libraries.append(str(library))
            env[f"PACELY_E2E_{key.upper()}"] = name
        env["LD_PRELOAD"] = ":".join(libraries)
        # A sanitizer runtime wants to be loaded first; the preloaded library comes before it.
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env.get("ASAN_OPTIONS", "")
        return env

    def stdout_target(self, mode):
        if mode == "full":
            fd = os.open("/dev/full", os.O_WRONLY)
            self.parent_fds.append(fd)
            return fd
        # "head": pacely writes into a pipe that `head -1` reads.
        read_end, write_end = os.pipe()
        self.head = subprocess.Popen(["head", "-1"], stdin=read_end, stdout=subprocess.PIPE)
        os.close(read_end)
        self.parent_fds.append(write_end)
        return write_end

    def started(self):
        for fd in self.parent_fds:
            os.close(fd)

        def feed(fd, data):
            with os.fdopen(fd, "wb") as pipe:
                pipe.write(data)

        for fd, data in self.writers:
            threading.Thread(target=feed, args=(fd, data), daemon=True).start()

    def wait(self, proc, timeout):
        """The exit status, "running" once stopped after stop_after_ms, or None on a timeout."""
        stop_ms = self.spec.get("stop_after_ms")
        try:
            if stop_ms is None:
                return proc.wait(timeout=timeout)
            status = proc.wait(timeout=stop_ms / 1000.0)
            return f"exit status {status} before the stop"
        except subprocess.TimeoutExpired:
            if stop_ms is None:
                return None
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            return "running"
        finally:
            if self.head is not None:
                self.head.wait()

    def expected(self, stream):
        parts = self.spec.get("expected_generated", {}).get(stream)
        return None if parts is None else build_bytes(parts)

    def clean_up(self):
        if self.scratch is not None:
            for name in self.spec.get("chmod", {}):
                os.chmod(self.scratch / self.case_dir.name / name, 0o644)
            shutil.rmtree(self.scratch, ignore_errors=True)


def run_case(args):
    case_dir = Path(args.case).resolve()
    spec = json.loads((case_dir / "case.json").read_text(encoding="utf-8"))
    bad = BadInputs(spec, case_dir)
    try:
        return run_case_in(args, case_dir, spec, bad)
    finally:
        bad.clean_up()


def run_case_in(args, case_dir, spec, bad):
    case_dir = Path(args.case).resolve()
    spec = json.loads((case_dir / "case.json").read_text(encoding="utf-8"))
    skip = spec.get("skip", {})
    for platform in platform_chain(args.platform):
        if platform in skip:
            print(f"skipped on {platform}: {skip[platform]}")
            return SKIPPED
    if reason := bad.skip_reason():
        print(reason)
        return SKIPPED
    run_dir = bad.run_dir()

    command = shlex.split(args.launcher) if args.launcher else []
    # The case runs in its own folder: a launcher named by a relative path is resolved here first,
    # a bare name is looked up on PATH.
    if command and "/" in command[0] and Path(command[0]).exists():
        command[0] = str(Path(command[0]).resolve())
    pacely = Path(args.pacely)
    # The case runs in its own folder, so a relative path to the binary must not depend on it.
    if pacely.exists():
        pacely = pacely.resolve()
    command += [str(pacely)] + bad.arguments()
    stdout_mode = spec.get("stdout", "pipe")

    events, lock = [], threading.Lock()
    closed_write_end = None
    if stdout_mode == "closed":
        read_end, closed_write_end = os.pipe()
        os.close(read_end)
        stdout_target = closed_write_end
    elif stdout_mode in ("head", "full"):
        stdout_target = bad.stdout_target(stdout_mode)
    else:
        stdout_target = subprocess.PIPE

    start = time.monotonic()
    proc = subprocess.Popen(command, cwd=run_dir, stdin=subprocess.DEVNULL,
                            stdout=stdout_target, stderr=subprocess.PIPE,
                            pass_fds=bad.pass_fds, env=bad.environment(run_dir))
    if closed_write_end is not None:
        os.close(closed_write_end)
    bad.started()
    collectors = {"err": Collector("err", proc.stderr, start, events, lock)}
    if proc.stdout is not None:
        collectors["out"] = Collector("out", proc.stdout, start, events, lock)
    elif bad.head is not None:
        collectors["out"] = Collector("out", bad.head.stdout, start, events, lock)
    status = bad.wait(proc, args.timeout)
    if status is None:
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
        want = bad.expected(stream)
        if want is None:
            want = expected(case_dir, stream, args.platform)
        got = bytes(collectors[key].data)
        if got != want:
            failures.append(f"{stream} differs\n  expected: {shown(want)}\n  actual:   {shown(got)}")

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
        print("  arrivals: " + "; ".join(f"{n}:{t[:100]!r} @{s:.1f}ms" for s, n, t in events))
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
