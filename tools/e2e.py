#!/usr/bin/env python3
"""Runs one end-to-end case of pacely: the real binary on a folder of inputs.

A case is a folder holding case.json, its input files, and the exact expected output:
expected_stdout and expected_stderr (a missing file means the stream stays empty). An
expected_<stream>.<platform> file takes the place of expected_<stream> on that platform.
The platforms are linux, windows and wine: the Windows build run under Wine, which takes
windows' skips and expected files where it has none of its own.
pacely runs with the case folder as its working directory. The cases live in
pacely/tests/e2e/<group>/<case>/, a group for each capability they test; a new one may sit
flat in pacely/tests/e2e/ until it joins its group. A case's name is its folder's.

case.json keys (only "args" and "status" are required):
  args          the arguments after the program path
  status        the exit status
  description   what the case shows
  stdout        "pipe" (the default) or "closed": the reading end is closed before pacely starts
  order         [[stream, line], ...]: these lines arrive in this order across both streams
  not_before_ms [[stream, line, ms], ...]: the line arrives no earlier than ms after the start
  not_after_ms  [[stream, line, ms], ...]: the line arrives within ms of the start (keep these
                generous: they catch a schedule gone wrong, not a slow machine)
  gap_ms        [["in", line, stream, line, ms], ...]: the second line arrives at least ms
                after the input was written. The first line must be "in": a reader late for a
                line of pacely's own would shorten the gap, so bound those with not_before_ms
  skip          {platform: reason}: the case is skipped there
  status_on     {platform: status}: the exit status there instead of status (under Wine only its
                low 8 bits arrive); a negative status is death by that signal, as in Python
  exit_ms       [low, high]: pacely exits no earlier than low ms and within high ms of the start
  repeats       [stream, ...]: the stream holds expected_<stream> over and over, at least once
                whole, and ends at the end of a line
  send_signal   [[name, ms], ...]: the signal ("TERM", "INT", ...) is sent to pacely ms after the
                start (POSIX only; a case using it must skip windows)
  stdin         [[ms, text], ...]: each text is written to pacely's standard input ms after the
                start, in order; a null text closes it, else it stays open until pacely exits
                (without the key standard input is the null device). Each write is a line of the
                stream "in", its text without a last LF, for order, not_before_ms and gap_ms;
                U+DC80 to U+DCFF in a text stand for the bytes 0x80 to 0xFF, as Python's
                surrogateescape has it, and so in "args" too
  read_after_exit  true: the streams are read only once pacely has exited, so a write that fills
                a pipe stays blocked; exit_ms then tells when pacely gave up on its reader
  slow_read     {stream: [bytes, ms]}: the stream is read at most bytes at a time, with a pause of
                ms after each read
  cut_short     [stream, ...]: the stream holds the start of what it is expected to hold (with
                repeats, of expected_<stream> over and over), not empty, and may end amid a line,
                as a killed process's output may
A stream is "out" or "err"; a line is its text without the LF.

Keys for bad inputs (POSIX only, but for generate, expected_generated and read_after_ms; a case
using the others skips windows):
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
  max_rss_kib   pacely's peak resident set size stays below this (Linux, without a launcher; read
                from /proc while it runs, so keep the run a second or more)
  max_rss_kib_sanitized  the bound instead under --sanitized, whose allocator holds freed memory
  fifo_on_open  like remove_on_open, with a FIFO that no one writes put in the file's place
  stdout, stderr  also "nonblocking": a pipe whose writing end has O_NONBLOCK set, as Node.js
                hands a child; stderr may be "stdout": into standard output's pipe, as 2>&1
  read_after_ms the streams are read only this long after the start, so a fast replay fills them
  closed_fds    [0, 1, 2]: these descriptors are closed when pacely starts, as `<&- >&- 2>&-`,
                so nothing may arrive on a closed stream
  merged_lines  [[parts, count], ...] with stderr "stdout": instead of exact bytes, every line of
                the merged stream must be one made of parts, each arriving count times, so a line
                torn by the other stream fails
  max_cpu_ms    pacely's CPU time, user and system, stays below this
  stdin_stream  [[text, ms], ...]: each text is written to pacely's standard input ms after the
                previous one was (the first after the start), then the input is closed; a text
                may be a list of parts, written a block at a time. Without it standard input is
                empty.
  json_file     {"file": NAME, "equal": {key: value}, "integer": [key, ...], "near": [[key,
                key, slack], ...], "at_least": {key: number}}: NAME holds one JSON object, with a
                LF, whose keys (a.b for a nested one, a.0 for a list's first item) have these values, or are integers, or
                differ by at most slack, or are at least that number; the case runs in a scratch
                copy
A part's text may itself be a list of parts. A case with generate, chmod, remove_on_open,
fifo_on_open or fail_open runs in a scratch copy of its folder.

Keys for `pacely record` (a case using them runs in a scratch copy of its folder too):
  args          "{pacely}" in an argument becomes the path of the binary under test and
                "{python}" the path of this Python, so a case can record either; "{tests}"
                the folder pacely/tests, for a script that several cases run
  recording     {"file": NAME, "o": text, "e": text, "x": text, "command": text,
                "i": text, "ib": text, "at_least_ms": [[code, text, ms], ...]}: NAME must be an
                asciicast v2 recording (its header as pacely writes it, times in order with six
                decimals, "x" last) whose "o", "e", "i" and "ib" (input bytes, escaped) events
                join up to those texts (with "i", the last
                "i" event and only it is empty), whose "x" holds that text, and
                whose first event of that code holding the text is stamped no earlier than ms
                after the recording's start: ms is when the command's own schedule writes that
                text, counted from the command's start, which comes after the recording's, and a
                stamp is taken after the write, so load can make it later but never earlier
  absent        [NAME, ...]: files that must not exist after the run; a NAME may be a glob pattern
  signal_after_ms [signal, ms]: e.g. ["SIGTERM", 300], sent to pacely that long after the start
  recording's "signal": the text of pacely's own "signal" event, which comes just before "x"
  symlinks      {NAME: target}: symbolic links made at run time
  devices       {NAME: [major, minor]}: character devices made at run time (as root only; the
                case is skipped otherwise)
  unchanged     [NAME, ...]: after the run each is what it was before: the same kind of file, the
                same bytes for a regular file, the same target for a link, the same device
  file_size_limit  bytes: pacely may write no file beyond this (RLIMIT_FSIZE, SIGXFSZ ignored),
                as on a full disk
  whole_lines   [NAME, ...]: files that end with LF, each line a JSON value
  files         {NAME: text}: after the run each file holds exactly that text

Keys for a stand-in made with `pacely shim` (a case using it runs in a scratch copy too):
  shim          {"library": DIR, "name": NAME}: `pacely shim --library DIR --bin bin NAME` runs
                first, then the shim bin/NAME (NAME.exe on Windows) takes pacely's place with
                "args", PACELY_LIBRARY set to DIR and PACELY_MODE unset

A line may come a little late on a busy machine, never early: lower bounds are exact, upper
bounds are only there to tell a wrong schedule from a slow one.
"""

import argparse
import json
import os
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

# Where scripts that several cases share live, beside the folder of cases.
TESTS = Path(__file__).resolve().parent.parent / "pacely" / "tests"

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

    def __init__(self, name, pipe, start, events, lock, slow=None):
        self.name, self.pipe, self.start = name, pipe, start
        self.events, self.lock = events, lock
        self.data = bytearray()
        self.slow = slow
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def lines(self):
        if self.slow is None:
            yield from iter(self.pipe.readline, b"")
            return
        size, pause_ms = self.slow
        partial = b""
        while chunk := os.read(self.pipe.fileno(), size):
            partial += chunk
            *whole, partial = partial.split(b"\n")
            for line in whole:
                yield line + b"\n"
            time.sleep(pause_ms / 1000.0)
        if partial:
            yield partial

    def run(self):
        for line in self.lines():
            stamp = (time.monotonic() - self.start) * 1000.0
            self.data += line
            text = line[:-1] if line.endswith(b"\n") else line
            with self.lock:
                self.events.append((stamp, self.name, text.decode("utf-8", "replace")))
        self.pipe.close()


class PeakRss:
    """Follows a process's VmHWM in /proc while it runs: the peak of the program it became, not
    of the runner it was forked from, which getrusage would count too."""

    def __init__(self, proc, program):
        self.proc, self.program = proc, program[:15]
        self.kib = None
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        base = f"/proc/{self.proc.pid}"
        while self.proc.poll() is None:
            try:
                with open(f"{base}/comm") as f:
                    comm = f.read().strip()
                with open(f"{base}/status") as f:
                    status = f.read()
            except OSError:
                break
            if comm == self.program:
                for line in status.splitlines():
                    if line.startswith("VmHWM:"):
                        self.kib = int(line.split()[1])
            time.sleep(0.01)

    def join(self):
        self.thread.join()


class InputFeeder:
    """Writes the case's stdin items to pacely at their times, stamping each write."""

    def __init__(self, items, pipe, start, events, lock):
        self.items, self.pipe, self.start = items, pipe, start
        self.events, self.lock = events, lock
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            for ms, text in self.items:
                delay = self.start + ms / 1000.0 - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                if text is None:
                    self.pipe.close()
                    return
                # Stamped before the write: pacely can read it no earlier, however late this
                # thread gets back from the write, so a gap from it is a lower bound that holds.
                stamp = (time.monotonic() - self.start) * 1000.0
                self.pipe.write(text.encode("utf-8", "surrogateescape"))
                self.pipe.flush()
                with self.lock:
                    self.events.append((stamp, "in", text[:-1] if text.endswith("\n") else text))
        except (BrokenPipeError, ValueError):
            pass  # pacely has gone, or ended before reading it all

    def close(self):
        self.thread.join()
        try:
            self.pipe.close()
        except BrokenPipeError:
            pass


def build_bytes(parts):
    return b"".join((build_bytes(text) if isinstance(text, list) else text.encode("utf-8")) * count
                    for text, count in parts)


def write_parts(path, parts):
    """Writes what build_bytes(parts) gives, a block at a time, so that the runner stays small and
    a child it starts does not begin with a copy of a large file's text."""
    with open(path, "wb") as f:
        for text, count in parts:
            # A part's text may itself be a list of parts.
            data = build_bytes(text) if isinstance(text, list) else text.encode("utf-8")
            per_block = max(1, (1 << 20) // max(1, len(data)))
            while count > 0:
                n = min(count, per_block)
                f.write(data * n)
                count -= n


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
        self.pacely = ""
        self.before = {}

    def skip_reason(self):
        reason = self.spec.get("skip_as_root")
        root = hasattr(os, "geteuid") and os.geteuid() == 0
        if reason and root:
            return f"skipped as root: {reason}"
        if "devices" in self.spec and not root:
            return "skipped: only root can make the devices"
        return None

    def changed(self, run_dir):
        """Failures of unchanged: the files that are not what they were before the run."""
        return [f"{name} was {state!r}, is {file_state(run_dir / name)!r} after the run"
                for name, state in self.before.items() if file_state(run_dir / name) != state]

    def run_dir(self):
        """The folder pacely runs in: the case folder, or a scratch copy that may be changed."""
        if not any(k in self.spec for k in ("generate", "chmod", "remove_on_open", "fifo_on_open",
                                            "fail_open", "recording", "absent", "symlinks",
                                            "devices", "unchanged", "whole_lines", "shim", "json_file",
                                            "files")):
            return self.case_dir
        self.scratch = Path(tempfile.mkdtemp(prefix="pacely-e2e-"))
        run_dir = self.scratch / self.case_dir.name
        shutil.copytree(self.case_dir, run_dir)
        for name, parts in self.spec.get("generate", {}).items():
            write_parts(run_dir / name, parts)
        for name, mode in self.spec.get("chmod", {}).items():
            os.chmod(run_dir / name, int(mode, 8))
        for name, target in self.spec.get("symlinks", {}).items():
            os.symlink(target, run_dir / name)
        for name, (major, minor) in self.spec.get("devices", {}).items():
            os.mknod(run_dir / name, 0o666 | stat.S_IFCHR, os.makedev(major, minor))
        self.before = {name: file_state(run_dir / name) for name in self.spec.get("unchanged", [])}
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
        arg = arg.replace("{pacely}", self.pacely).replace("{python}", sys.executable)
        arg = arg.replace("{tests}", str(TESTS))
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
        hooks = [key for key in ("remove_on_open", "fifo_on_open", "fail_open") if key in self.spec]
        if not hooks:
            return None
        env = dict(os.environ)
        for key in hooks:
            env[f"PACELY_E2E_{key.upper()}"] = self.spec[key]
        library = run_dir / "open_hook.so"
        source = Path(__file__).resolve().parent / "open_hook.c"
        subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(library), str(source), "-ldl"],
                       check=True)
        env["LD_PRELOAD"] = str(library)
        # A sanitizer runtime wants to be loaded first; the preloaded library comes before it.
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env.get("ASAN_OPTIONS", "")
        return env

    def nonblocking_pipe(self):
        """A pipe whose writing end doesn't block, and its reading end, opened for the parent."""
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        self.parent_fds.append(write_end)
        return write_end, os.fdopen(read_end, "rb")

    def closing_fds(self):
        """What closes closed_fds in the child and sets file_size_limit just before pacely runs,
        or None."""
        fds = self.spec.get("closed_fds", [])
        limit = self.spec.get("file_size_limit")
        if not fds and limit is None:
            return None

        def prepare():
            if limit is not None:
                import resource  # POSIX only, like every key here
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            for fd in fds:
                os.close(fd)
        return prepare

    def cpu_ms(self):
        """CPU time of the children waited for so far, in ms, when max_cpu_ms asks for it."""
        if "max_cpu_ms" not in self.spec:
            return 0.0
        import resource  # POSIX only, like every key here
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        return (usage.ru_utime + usage.ru_stime) * 1000.0

    def check_merged(self, data):
        """Failures of merged_lines against the merged stream's bytes."""
        from collections import Counter
        want = Counter({build_bytes(parts): count for parts, count in self.spec["merged_lines"]})
        lines = data.split(b"\n")
        got = Counter(lines[:-1] if lines[-1] == b"" else lines)
        torn = sum(n for line, n in got.items() if line not in want)
        wrong = [f"{shown(line, 40)} {got[line]} times, not {n}" for line, n in want.items()
                 if got[line] != n]
        if torn == 0 and not wrong:
            return []
        return [f"merged stream: {torn} torn lines of {sum(got.values())}; " + "; ".join(wrong)]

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


def file_state(path):
    """What a file is, to compare before and after a run: its kind and bytes, link or device."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(st.st_mode):
        return ("link", os.readlink(path))
    if stat.S_ISCHR(st.st_mode):
        return ("device", st.st_rdev)
    if stat.S_ISREG(st.st_mode):
        return ("file", Path(path).read_bytes())
    return ("other", stat.S_IFMT(st.st_mode))


def whole_lines_failures(run_dir, name):
    raw = (run_dir / name).read_bytes() if (run_dir / name).exists() else None
    if not raw or not raw.endswith(b"\n"):
        return [f"{name} does not end with a whole line: {shown(raw or b'')}"]
    failures = []
    for line in raw.decode("utf-8", "replace").split("\n")[:-1]:
        try:
            json.loads(line)
        except ValueError:
            failures.append(f"{name} has a line that is not JSON: {shown(line.encode())}")
    return failures


def recording_failures(run_dir, want):
    """What is wrong with the recording `want` describes, as a list of texts."""
    path = run_dir / want["file"]
    if not path.exists():
        return [f"no recording {want['file']}"]
    raw = path.read_bytes()
    if not raw.endswith(b"\n"):
        return [f"{want['file']} does not end with LF: {shown(raw)}"]
    lines = raw.decode("utf-8").split("\n")[:-1]
    failures = []
    header = json.loads(lines[0])
    keys = ["version", "width", "height", "timestamp", "command"]
    if list(header) != keys or header["version"] != 2 or (header["width"], header["height"]) != (
            80, 24) or abs(header["timestamp"] - time.time()) > 600:
        failures.append(f"header {lines[0]}")
    if "command" in want and header.get("command") != want["command"]:
        failures.append(f"command {header.get('command')!r}, expected {want['command']!r}")
    events = [json.loads(line) for line in lines[1:]]
    joined = {"o": "", "e": "", "x": "", "signal": "", "i": "", "ib": ""}
    last = 0.0
    for line, event in zip(lines[1:], events):
        time_text = line[1:line.index(",")]
        if (len(event) != 3 or event[1] not in joined or event[0] < last
                or len(time_text.split(".")[1]) != 6):
            failures.append(f"event {line}")
        last = event[0]
        joined[event[1]] += event[2]
    if not events or events[-1][1] != "x" or sum(e[1] == "x" for e in events) != 1:
        failures.append("the last event, and only it, must be \"x\"")
    if any(e[1] == "signal" for e in events[:-2]) or (
            "signal" in want and (len(events) < 2 or events[-2][1] != "signal")):
        failures.append("a \"signal\" event, if any, must come just before \"x\"")
    for code in ("o", "e", "x", "signal", "i", "ib"):
        if code in want and joined[code] != want[code]:
            failures.append(f"\"{code}\" events hold {joined[code]!r}, expected {want[code]!r}")
    inputs = [e for e in events if len(e) == 3 and e[1] == "i"]
    if "i" in want and (not inputs or inputs[-1][2] != "" or
                        sum(e[2] == "" for e in inputs) != 1):
        failures.append("the last \"i\" event, and only it, must be empty: the end of the input")
    for code, text, ms in want.get("at_least_ms", []):
        # Each stamp on its own against the command's schedule: the first stamp of a stream may be
        # late, so a difference of two stamps could come out short.
        at = next((e[0] for e in events if e[1] == code and text in e[2]), None)
        if at is None or at * 1000 < ms:
            failures.append(f"\"{code}\" {text!r} recorded at {at} s, expected from {ms} ms "
                            "after the recording's start")
    return failures


def feed_stdin(pipe, chunks):
    """Writes each chunk after its delay, then closes the pipe; a reader gone early ends it."""
    try:
        for text, ms in chunks:
            time.sleep(ms / 1000.0)
            if isinstance(text, list):
                for part, count in text:
                    data = build_bytes(part) if isinstance(part, list) else part.encode("utf-8")
                    per_block = max(1, (1 << 20) // max(1, len(data)))
                    while count > 0:
                        n = min(count, per_block)
                        pipe.write(data * n)
                        count -= n
            else:
                pipe.write(text.encode("utf-8"))
            pipe.flush()
    except (BrokenPipeError, OSError):
        pass
    finally:
        try:
            pipe.close()
        except OSError:
            pass


def json_file_failures(run_dir, want):
    """What is wrong with the JSON file `want` describes, as a list of texts."""
    path = run_dir / want["file"]
    if not path.exists():
        return [f"no file {want['file']}"]
    raw = path.read_bytes()
    if not raw.endswith(b"\n"):
        return [f"{want['file']} does not end with LF: {shown(raw)}"]
    doc = json.loads(raw)

    def at(key):
        v = doc
        for part in key.split("."):
            # A list's items are numbered from 0.
            if isinstance(v, list) and part.isdigit() and int(part) < len(v):
                v = v[int(part)]
                continue
            if not isinstance(v, dict) or part not in v:
                return "<missing>"
            v = v[part]
        return v

    failures = []
    for key, value in want.get("equal", {}).items():
        if at(key) != value:
            failures.append(f"{want['file']}: {key} is {at(key)!r}, expected {value!r}")
    for key in want.get("integer", []):
        v = at(key)
        if not isinstance(v, int) or isinstance(v, bool):
            failures.append(f"{want['file']}: {key} is {v!r}, expected an integer")
    for first, second, slack in want.get("near", []):
        a, b = at(first), at(second)
        if not isinstance(a, (int, float)) or not isinstance(b, (int, float)) or abs(a - b) > slack:
            failures.append(f"{want['file']}: {first} is {a!r}, {second} {b!r}, slack {slack}")
    for key, low in want.get("at_least", {}).items():
        v = at(key)
        if not isinstance(v, (int, float)) or v < low:
            failures.append(f"{want['file']}: {key} is {v!r}, expected at least {low}")
    return failures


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
    bad.pacely = str(pacely)
    env = bad.environment(run_dir)
    if "shim" in spec:
        shim = spec["shim"]
        made = subprocess.run(command + [str(pacely), "shim", "--library", shim["library"],
                                         "--bin", "bin", shim["name"]],
                              cwd=run_dir, stdin=subprocess.DEVNULL, capture_output=True)
        if made.returncode != 0:
            print(f"pacely shim failed with {made.returncode}: {made.stderr!r}")
            return 1
        windows = "windows" in platform_chain(args.platform)
        pacely = run_dir / "bin" / (shim["name"] + (".exe" if windows else ""))
        env = dict(env or os.environ)
        env["PACELY_LIBRARY"] = shim["library"]
        env.pop("PACELY_MODE", None)
    command += [str(pacely)] + bad.arguments()
    stdout_mode = spec.get("stdout", "pipe")
    stderr_mode = spec.get("stderr", "pipe")

    events, lock = [], threading.Lock()
    closed_write_end = None
    readers = {}
    if stdout_mode == "closed":
        read_end, closed_write_end = os.pipe()
        os.close(read_end)
        stdout_target = closed_write_end
    elif stdout_mode in ("head", "full"):
        stdout_target = bad.stdout_target(stdout_mode)
    elif stdout_mode == "nonblocking":
        stdout_target, readers["out"] = bad.nonblocking_pipe()
    else:
        stdout_target = subprocess.PIPE
    if stderr_mode == "nonblocking":
        stderr_target, readers["err"] = bad.nonblocking_pipe()
    elif stderr_mode == "stdout":
        stderr_target = subprocess.STDOUT
    else:
        stderr_target = subprocess.PIPE

    cpu_before = bad.cpu_ms()
    start = time.monotonic()
    stdin_items = spec.get("stdin")
    stdin_stream = spec.get("stdin_stream")
    proc = subprocess.Popen(command, cwd=run_dir,
                            stdin=subprocess.DEVNULL if stdin_items is None and stdin_stream is None
                            else subprocess.PIPE,
                            stdout=stdout_target, stderr=stderr_target,
                            pass_fds=bad.pass_fds, env=env, preexec_fn=bad.closing_fds())
    if closed_write_end is not None:
        os.close(closed_write_end)
    bad.started()
    feeder = None if stdin_items is None else InputFeeder(stdin_items, proc.stdin, start, events,
                                                          lock)
    if stdin_stream is not None:
        threading.Thread(target=feed_stdin, args=(proc.stdin, stdin_stream), daemon=True).start()
    for name, ms in spec.get("send_signal", []):
        threading.Timer(ms / 1000.0, proc.send_signal, [getattr(signal, "SIG" + name)]).start()
    if "read_after_ms" in spec:
        time.sleep(spec["read_after_ms"] / 1000.0)
    collectors = {}

    def start_collectors():
        for key, pipe in (("out", proc.stdout), ("err", proc.stderr)):
            pipe = readers.get(key, pipe)
            if key == "out" and pipe is None and bad.head is not None:
                pipe = bad.head.stdout
            if pipe is not None:
                collectors[key] = Collector(key, pipe, start, events, lock,
                                            spec.get("slow_read", {}).get(key))

    read_after_exit = spec.get("read_after_exit", False)
    if not read_after_exit:
        start_collectors()
    if "signal_after_ms" in spec:
        name, ms = spec["signal_after_ms"]
        timer = threading.Timer(ms / 1000.0, lambda: proc.poll() is None
                                and proc.send_signal(getattr(signal, name)))
        timer.start()
    peak_rss = None
    if "max_rss_kib" in spec and args.platform == "linux" and not args.launcher:
        peak_rss = PeakRss(proc, pacely.name)
    status = bad.wait(proc, args.timeout)
    exit_ms = (time.monotonic() - start) * 1000.0
    cpu_ms = bad.cpu_ms() - cpu_before
    if status is None:
        proc.kill()
        proc.wait()
        print(f"FAIL: no exit within {args.timeout} s")
        return 1
    if read_after_exit:
        start_collectors()
    for c in collectors.values():
        c.thread.join()
    if feeder is not None:
        feeder.close()

    failures = []
    if peak_rss is not None:
        peak_rss.join()
        if peak_rss.kib is None:
            failures.append("no peak RSS was read from /proc")
        else:
            bound = spec.get("max_rss_kib_sanitized", spec["max_rss_kib"]) if args.sanitized \
                else spec["max_rss_kib"]
            if peak_rss.kib > bound:
                failures.append(f"peak RSS {peak_rss.kib} KiB, above {bound} KiB")
    want_status = spec["status"]
    for platform in reversed(platform_chain(args.platform)):
        want_status = spec.get("status_on", {}).get(platform, want_status)
    if status != want_status:
        failures.append(f"exit status {status}, expected {want_status}")
    if "exit_ms" in spec:
        low, high = spec["exit_ms"]
        if not low <= exit_ms <= high + args.startup_slack_ms:
            failures.append(f"exited at {exit_ms:.1f} ms, outside {low} to {high} ms")
    if "max_cpu_ms" in spec and cpu_ms >= spec["max_cpu_ms"]:
        failures.append(f"pacely took {cpu_ms:.0f} ms of CPU, not below {spec['max_cpu_ms']} ms")
    if "merged_lines" in spec:
        failures += bad.check_merged(bytes(collectors["out"].data))
    for stream, key in (("stdout", "out"), ("stderr", "err")):
        if key not in collectors:
            continue
        if key == "out" and "merged_lines" in spec:
            continue
        want = bad.expected(stream)
        if want is None:
            want = expected(case_dir, stream, args.platform)
        got = bytes(collectors[key].data)
        if key in spec.get("cut_short", []):
            copies = -(-len(got) // len(want)) if key in spec.get("repeats", []) and want else 1
            if got and (want * copies).startswith(got):
                continue
            failures.append(f"{stream} is not a start of expected_{stream}\n"
                            f"  expected: {shown(want)}\n  actual:   {shown(got)}")
        elif key in spec.get("repeats", []) and want:
            copies = -(-len(got) // len(want))
            whole = len(got) >= len(want) and (want * copies).startswith(got)
            if whole and got.endswith(b"\n"):
                continue
            failures.append(f"{stream} is not expected_{stream} over and over in whole lines\n"
                            f"  expected: {shown(want)} repeated\n  actual:   {shown(got)}")
        elif got != want:
            failures.append(f"{stream} differs\n  expected: {shown(want)}\n  actual:   {shown(got)}")

    if "recording" in spec:
        failures += recording_failures(run_dir, spec["recording"])
    if "json_file" in spec:
        failures += json_file_failures(run_dir, spec["json_file"])
    for name in spec.get("absent", []):
        if any(run_dir.glob(name)):
            failures.append(f"{name} exists after the run")
    failures += bad.changed(run_dir)
    for name in spec.get("whole_lines", []):
        failures += whole_lines_failures(run_dir, name)
    for name, text in spec.get("files", {}).items():
        path = run_dir / name
        got = path.read_bytes() if path.exists() else None
        if got != text.encode("utf-8"):
            failures.append(f"{name} holds {got!r}, expected {text!r}")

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
        if s1 != "in":
            failures.append(f"gap_ms from {s1}:{l1}: only a gap from an input holds under load")
        elif a is None or b is None:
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
    parser.add_argument("--sanitized", action="store_true",
                        help="pacely is built with a sanitizer, whose allocator keeps what is freed")
    # Wine may take a second or more to start a program on a busy machine; the clock starts
    # before the launcher does.
    parser.add_argument("--startup-slack-ms", type=float, default=0.0,
                        help="added to every not_after_ms bound, for a launcher's own start-up")
    return run_case(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
