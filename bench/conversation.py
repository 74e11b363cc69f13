#!/usr/bin/env python3
"""Figures of pacely's conversations, each beside its floor in the same run: the latency of a
turn (from the caller's last byte to the answer's first) against a C program answering each line
on a pipe; a conversation with bc through `pacely record --stdin` against bc alone; and the peak
memory of playing 10^6 turns against 10.

Usage: bench/conversation.py PACELY [--turns N]"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))


def write_recording(path, turns):
    with open(path, "w") as f:
        f.write('{"version": 2, "width": 80, "height": 24}\n')
        for i in range(turns):
            t = f"{i * 0.001:.6f}"
            f.write(f'[{t}, "i", "q\\n"]\n[{t}, "o", "ok\\n"]\n')


def turn_latencies(command, turns):
    """Microseconds from writing each line to the first byte of its answer."""
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    out, inp = proc.stdout.fileno(), proc.stdin.fileno()
    got = []
    for _ in range(turns):
        start = time.perf_counter_ns()
        os.write(inp, b"q\n")
        data = os.read(out, 64)
        got.append((time.perf_counter_ns() - start) / 1000.0)
        if not data:
            break
    proc.stdin.close()
    proc.wait()
    return got


def converse_bc(command, turns):
    """Seconds for `turns` sums asked of bc one after the other, each after the last answer."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    for i in range(turns):
        os.write(proc.stdin.fileno(), f"{i}+1\n".encode())
        answer = b""
        while not answer.endswith(b"\n"):
            answer += os.read(proc.stdout.fileno(), 64)
    proc.stdin.close()
    proc.wait()
    return time.perf_counter() - start


def peak_rss_kib(command, stdin_path):
    """The peak RSS of `command` run alone in a fresh child of its own."""
    probe = ("import resource, subprocess, sys; "
             "subprocess.run(sys.argv[2:], stdin=open(sys.argv[1], 'rb'), "
             "stdout=subprocess.DEVNULL, check=True); "
             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", probe, stdin_path] + command,
                         capture_output=True, text=True, check=True)
    return int(out.stdout)


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("pacely")
    parser.add_argument("--turns", type=int, default=1000)
    args = parser.parse_args()
    pacely = os.path.abspath(args.pacely)
    rows = {}
    with tempfile.TemporaryDirectory(prefix="pacely-bench-talk-") as tmp:
        floor = os.path.join(tmp, "floor_answer")
        subprocess.run(["cc", "-O2", "-o", floor, os.path.join(BENCH_DIR, "floor_answer.c")],
                       check=True)
        rec = os.path.join(tmp, "turns.cast")
        write_recording(rec, args.turns)
        ours = turn_latencies([pacely, "--cast", rec, "--interactive"], args.turns)
        base = turn_latencies([floor], args.turns)
        rows["turn latency median (ms)"] = (statistics.median(ours) / 1000,
                                            statistics.median(base) / 1000, "<= 0.3")
        rows["turn latency p99 (ms)"] = (pct(ours, 0.99) / 1000, pct(base, 0.99) / 1000, "<= 1")

        bc = ["bc", "-q"]
        direct = min(converse_bc(bc, args.turns) for _ in range(3))
        recorded = min(converse_bc([pacely, "record", "--stdin", "-o",
                                    os.path.join(tmp, "bc.cast"), "--"] + bc, args.turns)
                       for _ in range(3))
        rows["record --stdin, 1000 bc turns (s)"] = (recorded, direct, "<= 1.2x")

        sizes = {}
        for n in (10, 1_000_000):
            path = os.path.join(tmp, f"m{n}.cast")
            write_recording(path, n)
            text = os.path.join(tmp, f"m{n}.in")
            with open(text, "wb") as f:
                f.write(b"q\n" * n)
            sizes[n] = peak_rss_kib([pacely, "--cast", path, "--interactive"], text)
        rows["peak RSS, 10^6 turns vs 10 (KiB)"] = (sizes[1_000_000], sizes[10], "<= 1.1x")
    print(f"{'figure':38} {'pacely':>10} {'floor':>10} {'ratio':>7}  target")
    for name, (value, floor_value, target) in rows.items():
        ratio = value / floor_value if floor_value else float("inf")
        print(f"{name:38} {value:10.4f} {floor_value:10.4f} {ratio:7.2f}  {target}")
    print(json.dumps({k: v[:2] for k, v in rows.items()}))


if __name__ == "__main__":
    sys.exit(main())
