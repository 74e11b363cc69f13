"""The connections rows of bench/run: a rate held across several connections, and many connections
from one process, into bench/conn_sink.c (a C sink that only reads, through epoll, and stamps each
read on CLOCK_MONOTONIC).

Rate: --rate 100,000 over 16 TCP connections for 10 s, then --rate 1,000,000 over one, 100-byte
lines, with late shift (the default) and catch_up. t = 0 is the first line's arrival: the
connections' schedules count from one instant as the replays start, where the first line of each
is due and written at once, so the first arrival is that instant plus one wake-up and one write.
At every 100 ms mark from it, the lines the sink had by then against rate * t (target: within
max(1, rate * 0.5 ms) for 16 connections, rate * 1 ms for one). The same with a start_at given,
counted from start_at on CLOCK_MONOTONIC, shows what the start-up after it costs (no target).
Many: 10,000 connections over a unix socket, rate 15,000 (a share of 1 or 2 lines a second each)
for 4.25 s after a start_at: the lines each connection brought against its exact share, and
pacely's peak RSS (VmHWM, target < 64 MiB). Start-up: wall time of 1,000 and 10,000 connections
playing one line each (target: no worse than linear).
"""

import array
import math
import os
import statistics
import subprocess
import sys
import time

LINE_BYTES = 100
RATE_SECONDS = 10
MANY = 10_000
MANY_RATE = 15_000
MANY_STOP_MS = 4250


def log(text):
    print(text, file=sys.stderr, flush=True)


def build_sink(bench_dir, tmp):
    exe = os.path.join(tmp, "conn_sink")
    subprocess.run(["cc", "-O2", "-o", exe, os.path.join(bench_dir, "conn_sink.c")], check=True)
    return exe


def lines_file(tmp, name, count):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        for i in range(count):
            f.write(f"{i:09d} " + "x" * (LINE_BYTES - 11) + "\n")
    return path


def start_at(lead_s):
    """start_at as pacely takes it, `lead_s` from now, and that instant on CLOCK_MONOTONIC."""
    wall = time.time() + lead_s
    mono_ns = time.clock_gettime_ns(time.CLOCK_MONOTONIC) + int(lead_s * 1e9)
    stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(wall)) + f".{int(wall % 1 * 1e6):06d}Z"
    return stamp, mono_ns


class Sink:
    """conn_sink listening, with the port it bound; `finish` waits for it and reads its files."""

    def __init__(self, exe, tmp, connections, tcp, stamps):
        self.counts = os.path.join(tmp, "conn_counts.txt")
        self.stamps = os.path.join(tmp, "conn_stamps.bin") if stamps else None
        self.path = None if tcp else os.path.join(tmp, "conn.sock")
        cmd = [exe, "-n", str(connections)] + (["-t", "0"] if tcp else ["-u", self.path])
        cmd += (["-s", self.stamps] if stamps else []) + [self.counts]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        ready = self.proc.stdout.readline().split()
        if not ready or ready[0] != "ready":
            self.proc.kill()
            raise RuntimeError("conn_sink did not start")
        self.target = f"tcp://127.0.0.1:{ready[1]}" if tcp else f"unix:{self.path}"

    def finish(self, timeout=60):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            self.proc.wait()
        with open(self.counts) as f:
            counts = [tuple(map(int, line.split())) for line in f]
        reads = array.array("q")
        if self.stamps:
            with open(self.stamps, "rb") as f:
                reads.frombytes(f.read())
            os.remove(self.stamps)
        os.remove(self.counts)
        return counts, reads


def run_pacely(cmd, timeout):
    """Runs `cmd` to its end, sampling its VmHWM; the largest seen, in KiB."""
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    hwm = 0
    deadline = time.monotonic() + timeout
    while proc.poll() is None:
        try:
            with open(f"/proc/{proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        hwm = max(hwm, int(line.split()[1]))
        except OSError:
            pass
        if time.monotonic() > deadline:
            proc.kill()
        time.sleep(0.02)
    err = proc.stderr.read()
    if proc.returncode != 0:
        raise RuntimeError(f"exit {proc.returncode}: {' '.join(cmd)}: {err[:300]!r}")
    return hwm


def worst_at_marks(reads, t0_ns, rate, seconds):
    """The largest |count - rate * t| over the 100 ms marks after t0, and the mark (s) and the
    signed deviation there."""
    times = reads[0::2]
    lfs = reads[1::2]
    worst = (0, 0.0, 0)
    i, count = 0, 0
    for mark in range(1, seconds * 10):
        t_ns = t0_ns + mark * 100_000_000
        while i < len(times) and times[i] <= t_ns:
            count += lfs[i]
            i += 1
        dev = count - rate * mark / 10
        if abs(dev) > abs(worst[0]):
            worst = (dev, mark / 10, count)
    return worst


def rate_round(pacely, sink_exe, tmp, lines, rate, connections, seconds, with_start_at, late):
    sink = Sink(sink_exe, tmp, connections, True, True)
    cmd = [pacely, "--out", lines, "--repeat", "0", "--rate", str(rate), "--to", sink.target,
           "--stop_after", str(seconds * 1000 + 50), "--late", late]
    if connections > 1:
        cmd += ["--connections", str(connections)]
    t0 = None
    if with_start_at:
        stamp, t0 = start_at(1.0)
        cmd += ["--start_at", stamp]
    try:
        run_pacely(cmd, seconds + 30)
    finally:
        counts, reads = sink.finish()
    if len(counts) != connections or len(reads) == 0:
        raise RuntimeError(f"{len(counts)} connections, {len(reads) // 2} reads")
    if t0 is None:
        t0 = reads[0]
    dev, at, _ = worst_at_marks(reads, t0, rate, seconds)
    # The largest step the count came in: lines written together in one write.
    step = max(reads[1::2])
    return dev, at, step


def many_round(pacely, sink_exe, tmp, lines):
    sink = Sink(sink_exe, tmp, MANY, False, False)
    stamp, _ = start_at(3.0)
    cmd = [pacely, "--out", lines, "--repeat", "0", "--rate", str(MANY_RATE), "--connections",
           str(MANY), "--to", sink.target, "--start_at", stamp, "--stop_after", str(MANY_STOP_MS)]
    try:
        hwm = run_pacely(cmd, 60)
    finally:
        counts, _ = sink.finish()
    shares = [MANY_RATE * (i + 1) // MANY - MANY_RATE * i // MANY for i in range(MANY)]
    # Lines due at k / share from start_at, the first at once, up to the stop.
    expected = sorted(math.floor(s * MANY_STOP_MS / 1000) + 1 for s in shares)
    got = sorted(n for n, _ in counts)
    wrong = sum(1 for g, e in zip(got, expected) if g != e) + abs(len(got) - len(expected))
    torn = sum(1 for n, b in counts if b != n * LINE_BYTES)
    return hwm, wrong, torn, len(counts)


def startup_round(pacely, sink_exe, tmp, one_line, connections):
    sink = Sink(sink_exe, tmp, connections, False, False)
    begin = time.perf_counter()
    try:
        hwm = run_pacely([pacely, "--out", one_line, "--rate", "1000000000", "--connections",
                          str(connections), "--to", sink.target], 60)
    finally:
        took = time.perf_counter() - begin
        counts, _ = sink.finish()
    if sum(n for n, _ in counts) != connections:
        raise RuntimeError(f"start-up round: {sum(n for n, _ in counts)} lines")
    return took, hwm


def spread(values, fmt):
    if not values:
        return "failed"
    return (f"median {fmt(statistics.median(values))} (min {fmt(min(values))}, "
            f"max {fmt(max(values))}, {len(values)} runs)")


def run(pacely, bench_dir, tmp, quick, runs=3):
    sink_exe = build_sink(bench_dir, tmp)
    seconds = 3 if quick else RATE_SECONDS
    runs = 1 if quick else runs
    lines = lines_file(tmp, "conn_lines.txt", 100_000)
    short = lines_file(tmp, "conn_lines_200.txt", 200)
    one = lines_file(tmp, "conn_line_1.txt", 1)
    print()
    print(f"connections: {LINE_BYTES}-byte lines into bench/conn_sink.c (epoll, one thread); "
          f"{runs} runs each; deviation = lines received by a 100 ms mark - rate x t")
    failures = []
    cases = ((100_000, 16, 0.5), (1_000_000, 1, 1.0))
    for rate, connections, bound_ms in cases:
        bound = max(1, rate * bound_ms / 1000)
        for with_start_at, late in ((False, "shift"), (False, "catch_up"), (True, "shift")):
            devs, marks, steps = [], [], []
            for _ in range(runs):
                try:
                    dev, at, step = rate_round(pacely, sink_exe, tmp, lines, rate, connections,
                                               seconds, with_start_at, late)
                except RuntimeError as e:
                    failures.append(str(e))
                    log(f"  connections: {e}")
                    continue
                devs.append(abs(dev))
                marks.append(f"{dev:+.0f} at {at:g} s")
                steps.append(step)
            t0 = "t0 = start_at" if with_start_at else "t0 = first line's arrival"
            met = "" if not devs else (" met" if max(devs) <= bound else " NOT MET")
            target = f"<= {bound:,.0f} lines" if not with_start_at else "(no target)"
            print(f"  rate {rate:,} over {connections} connection{'s' * (connections > 1)}, "
                  f"{seconds} s, late {late}, {t0}: worst deviation {spread(devs, lambda v: f'{v:,.0f}')}"
                  f" [{'; '.join(marks)}], largest read {max(steps, default=0):,} lines; "
                  f"target {target}{met if not with_start_at else ''}")
    hwms, wrongs = [], []
    for _ in range(runs):
        try:
            hwm, wrong, torn, accepted = many_round(pacely, sink_exe, tmp, short)
        except RuntimeError as e:
            failures.append(str(e))
            log(f"  connections: {e}")
            continue
        hwms.append(hwm / 1024)
        wrongs.append(wrong + torn)
    met = "" if not hwms else (" met" if max(hwms) < 64 else " NOT MET")
    print(f"  {MANY:,} connections over a unix socket, rate {MANY_RATE:,}, {MANY_STOP_MS} ms: "
          f"peak RSS (VmHWM) {spread(hwms, lambda v: f'{v:.1f} MiB')}; target < 64 MiB{met}")
    met = "" if not wrongs else (" met" if max(wrongs) == 0 else " NOT MET")
    print(f"    connections whose count was not their exact share (or whose lines were cut): "
          f"{spread(wrongs, lambda v: f'{v:,.0f}')}; target 0{met}")
    tooks = {}
    for count in (1_000, MANY):
        for _ in range(runs):
            try:
                took, _ = startup_round(pacely, sink_exe, tmp, one, count)
            except RuntimeError as e:
                failures.append(str(e))
                continue
            tooks.setdefault(count, []).append(took)
    if 1_000 in tooks and MANY in tooks:
        small, big = statistics.median(tooks[1_000]), statistics.median(tooks[MANY])
        ratio = big / small
        print(f"  start-up, one line each: 1,000 connections {small:.3f} s, {MANY:,} {big:.3f} s "
              f"(ratio {ratio:.1f}x for 10x the connections; target <= 20x, linear"
              f"{' met' if ratio <= 20 else ' NOT MET'})")
    for why in failures:
        print(f"  failed: {why}")
