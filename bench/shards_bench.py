"""The shards rows of bench/run: one run split into 64 shards on this machine, as the pods of an
Indexed Job would run it, each shard into a reader of its own.

Rate: rate 640,000 lines/s in total over 64 shards for 3 s, all starting at one start_at: at every
100 ms mark from start_at, the lines all readers had by then against rate * t (target: within
0.1%), and the start skew, each shard's first line after start_at (target: p99 <= 2 ms).
Split: split lines over 64 shards at zero pause: the lines of all shards together are the input,
each once.
Merge: the readers' lateness of every line against its schedule, bucketed per shard into stats
documents as pacely keeps them and merged by `pacely stats merge`: the merged p99 against the p99
of all the raw values (target: within 1%); and merging 1,000 stats files (target: <= 1 s).
"""

import json
import math
import os
import statistics
import subprocess
import time

SHARDS = 64
RATE = 640_000


def bucket_top(us):
    """The highest microsecond count of the bucket holding `us`, as pacely's histogram has it."""
    if us < 1024:
        return us
    octave = us.bit_length() - 1
    part = us >> (octave - 7)
    return ((part + 1) << (octave - 7)) - 1


def quantile(sorted_values, q):
    return sorted_values[max(1, math.ceil(q * len(sorted_values))) - 1]


def shard_stats(index, lateness_us):
    buckets = {}
    for us in lateness_us:
        top = bucket_top(us)
        buckets[top] = buckets.get(top, 0) + 1
    return {"pacely_stats": 1, "shard": {"index": index, "count": SHARDS},
            "started_unix_ns": 0, "streams": {"out": {"lines": len(lateness_us), "bytes": 0}},
            "lateness_max_ms": max(lateness_us) / 1000.0,
            "lateness_histogram": sorted([t, n] for t, n in buckets.items())}


def run(pacely, bench_dir, tmp, quick):
    from load_bench import build_line_clock, lines_file
    clock = build_line_clock(bench_dir, tmp)
    seconds = 1 if quick else 3
    lines = lines_file(tmp, "shard_lines.txt", 100_000, 16)
    lead_s = 1.5
    start_wall = time.time() + lead_s
    # CLOCK_MONOTONIC, which the readers stamp with, at start_at.
    start_mono_ns = time.clock_gettime_ns(time.CLOCK_MONOTONIC) + int(lead_s * 1e9)
    stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(start_wall))
    stamp += f".{int(start_wall % 1 * 1e6):06d}Z"
    procs = []
    for i in range(SHARDS):
        out = os.path.join(tmp, f"shard_arrivals_{i}.txt")
        w = subprocess.Popen([pacely, "--out", lines, "--repeat", "0", "--rate", str(RATE),
                              "--shard", f"{i}/{SHARDS}", "--seed", "1", "--start_at", stamp,
                              "--stop_after", str(int(seconds * 1000))],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        r = subprocess.Popen([clock, out], stdin=w.stdout)
        w.stdout.close()
        procs.append((w, r, out))
    arrivals = []
    for w, r, out in procs:
        w.wait(timeout=60)
        r.wait(timeout=60)
        with open(out) as f:
            arrivals.append([int(x) for x in f])

    every = sorted(t for a in arrivals for t in a)
    worst = 0.0
    for mark in range(1, seconds * 10):
        t_ns = start_mono_ns + mark * 100_000_000
        # bisect by hand: the count that had arrived by the mark
        lo, hi = 0, len(every)
        while lo < hi:
            mid = (lo + hi) // 2
            if every[mid] <= t_ns:
                lo = mid + 1
            else:
                hi = mid
        expected = RATE * mark / 10
        worst = max(worst, abs(lo - expected) / expected)
    skews = sorted(max(0, a[0] - start_mono_ns) / 1e6 for a in arrivals if a)
    print()
    print(f"shards: {SHARDS} shards, rate {RATE:,} in total for {seconds} s, one reader each")
    print(f"  count at 100 ms marks: worst {worst * 100:.3f}% off rate x t (target <= 0.1%)")
    print(f"  start skew: median {statistics.median(skews):.3f} ms, "
          f"p99 {quantile(skews, 0.99):.3f} ms (target p99 <= 2 ms)")

    # Lateness at the reader: line k of a shard is due k / its share after start_at.
    raw = []
    docs = []
    for i, a in enumerate(arrivals):
        share = (RATE * (i + 1)) // SHARDS - (RATE * i) // SHARDS
        late_us = [max(0, (t - start_mono_ns - k * 1_000_000_000 // share) // 1000)
                   for k, t in enumerate(a)]
        raw += late_us
        docs.append(shard_stats(i, late_us))
    stats_text = "".join("pacely-stats " + json.dumps(d) + "\n" for d in docs)
    merged = json.loads(subprocess.run([pacely, "stats", "merge", "-"], input=stats_text.encode(),
                                       stdout=subprocess.PIPE, check=True).stdout)
    raw.sort()
    exact_ms = quantile(raw, 0.99) / 1000.0
    got_ms = merged["lateness_ms"]["p99"]
    off = abs(got_ms - exact_ms) / exact_ms if exact_ms > 0 else 0.0
    print(f"  merged p99 lateness {got_ms:.3f} ms against {exact_ms:.3f} ms from all "
          f"{len(raw):,} raw values: {off * 100:.2f}% off (target <= 1%)")

    folder = os.path.join(tmp, "shard_stats")
    os.makedirs(folder, exist_ok=True)
    names = []
    for n in range(1000):
        doc = dict(docs[n % SHARDS], shard={"index": n, "count": 1000})
        name = os.path.join(folder, f"stats_{n}.json")
        with open(name, "w") as f:
            json.dump(doc, f)
        names.append(name)
    began = time.perf_counter()
    subprocess.run([pacely, "stats", "merge", *names], stdout=subprocess.DEVNULL, check=True)
    took = time.perf_counter() - began
    print(f"  merging 1,000 stats files: {took:.3f} s (target <= 1 s)")

    input_lines = os.path.join(tmp, "shard_split.txt")
    with open(input_lines, "w") as f:
        f.write("".join(f"line {n:07d}\n" for n in range(200_000)))
    together = []
    for i in range(SHARDS):
        out = subprocess.run([pacely, "--out", input_lines, "--shard", f"{i}/{SHARDS}",
                              "--split", "lines"], stdout=subprocess.PIPE, check=True).stdout
        together += out.decode().splitlines()
    with open(input_lines) as f:
        want = f.read().splitlines()
    same = sorted(together) == want
    print(f"  split lines over {SHARDS} shards: {len(together):,} lines, "
          f"{'the input once each' if same else 'NOT the input once each'}")
