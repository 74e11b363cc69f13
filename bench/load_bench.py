"""The load rows of bench/run: pacely's `rate` beside `pv -l -L` (and `pv -L` for bytes).

Rate accuracy: lines of 16 bytes at 1,000, 10,000 and 100,000 lines/s into a reader that keeps
up: the largest distance, at every 100 ms mark, between the count that has arrived and rate * t
(target: max(1, rate * 0.5 ms) lines), and the p99 lateness of a line against k / rate
(target: 0.3 ms up to 10,000 lines/s). t counts from the first line's arrival.
No credit: at 1,000 lines/s of 4,000 bytes (so the reader's one-page pipe holds one line), the
reader stops for 2 s after 1 s; the fullest 100 ms window after it has drained the pipe
(target: rate * 0.1 + 1 lines under `shift`).
Shapes: 2,000 gaps of exponential pauses at rate 100, as the reader sees them, against the CDF
of mean 10 ms (Kolmogorov-Smirnov distance <= 0.05).
Top rate: rate 10,000,000 of 60-byte lines into `| cat` against the zero-pause replay (>= 0.9).
Standard input: the median delay from writing a line into pacely's input to its arrival at the
reader at zero pause (<= 1 ms), and peak RSS with 1 GiB piped through against 10 MiB (<= 1.1).
"""

import bisect
import json
import os
import shutil
import statistics
import subprocess
import threading
import time


def build_line_clock(bench_dir, tmp):
    exe = os.path.join(tmp, "line_clock")
    subprocess.run(["cc", "-O2", "-o", exe, os.path.join(bench_dir, "line_clock.c")], check=True)
    return exe


def lines_file(tmp, name, count, width):
    path = os.path.join(tmp, name)
    if not os.path.exists(path):
        body = b"x" * (width - 1) + b"\n"
        with open(path, "wb") as f:
            for start in range(0, count, 10000):
                f.write(body * min(10000, count - start))
    return path


def arrivals(clock, tmp, writer, stop=None, timeout=120):
    out = os.path.join(tmp, "load_arrivals.txt")
    reader_cmd = [clock, out] + ([str(stop[0]), str(stop[1])] if stop else [])
    w = subprocess.Popen(writer, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    r = subprocess.Popen(reader_cmd, stdin=w.stdout)
    w.stdout.close()
    w.wait(timeout=timeout)
    r.wait(timeout=timeout)
    with open(out) as f:
        return [int(x) for x in f]


def accuracy(times, rate, seconds):
    """(largest count error at 100 ms marks in lines, p99 lateness in ms). The schedule's origin
    is where no line would have come early, as a writer that is never early keeps it."""
    t0 = min(x - k * 1e9 / rate for k, x in enumerate(times))
    worst = 0.0
    for mark in range(1, int(seconds * 10)):
        t = mark * 0.1
        arrived = bisect.bisect_right(times, t0 + t * 1e9)
        worst = max(worst, abs(arrived - rate * t))
    late = sorted(((x - t0) - k * 1e9 / rate) / 1e6 for k, x in enumerate(times))
    return worst, late[int(0.99 * (len(late) - 1))]


def own_p99(stats_path):
    """pacely's own p99 lateness from its summary, in ms."""
    with open(stats_path) as f:
        return json.load(f)["lateness_p99_ms"]


def fullest_window(times, after_ns, width_ns=100_000_000):
    best = 0
    start = bisect.bisect_left(times, after_ns)
    for i in range(start, len(times)):
        j = bisect.bisect_right(times, times[i] + width_ns - 1)
        best = max(best, j - i)
    return best


def rate_rows(pacely, clock, tmp, quick):
    seconds = 3 if quick else 10
    rows = []
    stats = os.path.join(tmp, "load_stats.json")
    for rate in (1000, 10000, 100000):
        path = lines_file(tmp, f"rate_{rate}.txt", rate * seconds, 16)
        pacely_cmd = [pacely, "--out", path, "--rate", str(rate), "--stats_file", stats]
        for who, cmd in (("pacely", pacely_cmd),
                         ("pacely catch_up", pacely_cmd + ["--late", "catch_up"]),
                         ("pv -l -L", ["pv", "-q", "-l", "-L", str(rate), path])):
            times = arrivals(clock, tmp, cmd)
            worst, p99 = accuracy(times, rate, seconds)
            own = f" (own {own_p99(stats):.3f})" if who.startswith("pacely") else ""
            rows.append((f"rate {rate}/s, {who}", f"{worst:.0f} lines", f"p99 {p99:.3f} ms{own}",
                         f"<= {max(1, rate * 0.0005):.0f} lines; p99 <= 0.3 ms"
                         if rate <= 10000 else f"<= {rate * 0.0005:.0f} lines"))
    return rows


def credit_rows(pacely, clock, tmp):
    rate = 1000
    path = lines_file(tmp, "credit.txt", rate * 6, 4000)
    rows = []
    for who, cmd in (("pacely shift", [pacely, "--out", path, "--rate", str(rate)]),
                     ("pacely catch_up", [pacely, "--out", path, "--rate", str(rate),
                                          "--late", "catch_up"]),
                     ("pv -l -L", ["pv", "-q", "-l", "-L", str(rate), path])):
        times = arrivals(clock, tmp, cmd, stop=(1000, 2000))
        # The reader wakes 3 s after the first line; the pipe's line comes at once.
        resumed = times[0] + 3_000_000_000
        after = bisect.bisect_left(times, resumed)
        drained = times[after] + 5_000_000 if after < len(times) else resumed
        rows.append((f"no credit after a 2 s stop, {who}",
                     f"{fullest_window(times, drained)} lines in 100 ms", "",
                     f"<= {rate // 10 + 1} under shift"))
    return rows


def exponential_rows(pacely, clock, tmp, quick):
    """Gaps between arrivals of exponential pauses at rate 100 against the CDF of mean 10 ms."""
    import math
    count = 500 if quick else 2000
    path = lines_file(tmp, "exponential.txt", count + 1, 16)
    times = arrivals(clock, tmp, [pacely, "--out", path, "--rate", "100", "--pause.dist",
                                  "exponential", "--seed", "11"])
    gaps = sorted((b - a) / 1e6 for a, b in zip(times, times[1:]))
    n = len(gaps)
    distance = max(max(abs(1 - math.exp(-g / 10) - i / n), abs(1 - math.exp(-g / 10) - (i + 1) / n))
                   for i, g in enumerate(gaps))
    return [(f"{n} exponential gaps at the reader, mean 10 ms", f"KS {distance:.4f}",
             f"mean {statistics.mean(gaps):.2f} ms", "KS <= 0.05")]


def wall_pipe(cmd, timeout=300):
    start = time.perf_counter()
    w = subprocess.Popen(cmd, stdout=subprocess.PIPE)
    r = subprocess.Popen(["cat"], stdin=w.stdout, stdout=subprocess.DEVNULL)
    w.stdout.close()
    w.wait(timeout=timeout)
    r.wait(timeout=timeout)
    return time.perf_counter() - start


def top_rate_rows(pacely, tmp, quick):
    count = 1_000_000 if quick else 3_000_000
    path = lines_file(tmp, "top.txt", count, 60)
    zero = min(wall_pipe([pacely, "--out", path]) for _ in range(3))
    rated = min(wall_pipe([pacely, "--out", path, "--rate", "10000000"]) for _ in range(3))
    return [("top rate, 10,000,000/s of 60-byte lines | cat",
             f"{count / rated / 1e6:.2f} M lines/s", f"zero pause {count / zero / 1e6:.2f} M",
             f"{zero / rated:.2f}x (>= 0.9)")]


def wall_shell(command, timeout=300):
    start = time.perf_counter()
    subprocess.run(["sh", "-c", command], check=True, timeout=timeout)
    return time.perf_counter() - start


def short_line_rows(pacely, tmp, quick):
    """Two-byte lines due together, from a pipe and from a file, beside cat and awk."""
    size = (10 if quick else 50) << 20
    path = os.path.join(tmp, "yes.txt")
    subprocess.run(["sh", "-c", f"yes | head -c {size} > {path}"], check=True)
    feed = f"yes | head -c {size}"
    piped = min(wall_shell(f"{feed} | {pacely} --stdin out | cat >/dev/null") for _ in range(3))
    cat = min(wall_shell(f"{feed} | cat | cat >/dev/null") for _ in range(3))
    filed = min(wall_shell(f"{pacely} --out {path} | cat >/dev/null") for _ in range(3))
    awk = min(wall_shell(f"awk 1 {path} | cat >/dev/null") for _ in range(3))
    mib = size >> 20
    return [(f"yes | head -c {mib}M | pacely --stdin out | cat", f"{mib / piped:.0f} MiB/s",
             f"cat {mib / cat:.0f} MiB/s", f"{cat / piped:.2f}x cat (>= 0.5)"),
            (f"{mib} MiB of 2-byte lines, --out at zero pause | cat", f"{mib / filed:.0f} MiB/s",
             f"awk 1 {mib / awk:.0f} MiB/s", f"{awk / filed:.2f}x awk")]


def stdin_latency_ms(pacely, lines=400):
    proc = subprocess.Popen([pacely, "--stdin", "out"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, bufsize=0)
    delays = []

    def read():
        for raw in iter(proc.stdout.readline, b""):
            delays.append((time.monotonic_ns() - int(raw)) / 1e6)

    t = threading.Thread(target=read)
    t.start()
    for _ in range(lines):
        proc.stdin.write(b"%d\n" % time.monotonic_ns())
        time.sleep(0.002)
    proc.stdin.close()
    proc.wait()
    t.join()
    return statistics.median(delays)


def stdin_rss_kib(pacely, size):
    line = "0123456789" * 6
    out = subprocess.run(
        ["sh", "-c", f"yes {line} | head -c {size} | /usr/bin/time -f %M {pacely} --stdin out "
                     ">/dev/null"], capture_output=True, text=True, check=True)
    return int(out.stderr.strip().splitlines()[-1])


def stdin_rows(pacely):
    latency = stdin_latency_ms(pacely)
    small = stdin_rss_kib(pacely, 10 << 20)
    big = stdin_rss_kib(pacely, 1 << 30)
    return [("stdin: write to arrival at zero pause, median", f"{latency:.3f} ms", "",
             "<= 1 ms"),
            ("stdin: peak RSS, 1 GiB against 10 MiB", f"{big} KiB", f"{small} KiB",
             f"{big / small:.2f}x (<= 1.1)")]


def run(pacely, bench_dir, tmp, quick):
    """Measures the load rows and prints them as a table of their own."""
    if shutil.which("pv") is None:
        print("load: pv is missing (tools/setup --bench installs it)")
    clock = build_line_clock(bench_dir, tmp)
    rows = rate_rows(pacely, clock, tmp, quick)
    rows += credit_rows(pacely, clock, tmp)
    rows += exponential_rows(pacely, clock, tmp, quick)
    rows += top_rate_rows(pacely, tmp, quick)
    rows += short_line_rows(pacely, tmp, quick)
    rows += stdin_rows(pacely)
    print()
    print("load: rates, shapes and pipes")
    for name, a, b, target in rows:
        print(f"  {name:<48} {a:>22} {b:>28}   {target}")
