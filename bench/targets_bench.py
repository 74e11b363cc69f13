"""The targets rows of bench/run: pacely writing to a socket or a rotating file (`to`), beside
the machine's floor and the peer load generator, each figure the median of the rounds, with the
lowest and highest beside it.

TCP: one connection, 256-byte lines at zero pause into bench/sink_read.c, a C sink that only
reads and counts, against syslog-ng's `loggen` (256-byte messages, no rate limit) and a C loop
of write(2), one line a call (bench/floor_write.c with the connection as its standard output),
measured by the same sink in the same round: lines/s between the first and last arrival
(targets: >= loggen, >= 0.8x the write loop); and cat into the connection, for the speed of
large writes.
UDP: the same lines at rate 1,000,000 into a sink with a small receive buffer that naps 10 ms
after each 1,000 datagrams: every line attempted is in the stats as sent or as a send error,
and what was sent is what the sink got plus what its kernel dropped for want of room
(SO_MEMINFO); the rate reached, beside the write loop on a connected UDP socket.
Rotation: 100 MB/s (byte_rate) into `file:` with rotate.bytes 10 MB, rename and copytruncate
(gap_ms 5; and with late catch_up, which makes up a rotation's time after it), against the same
replay without rotation (target: >= 0.8x its rate); every line is in the files once, but for
those of the copytruncate windows the stats file lists, and exactly those are missing. The same
at zero pause, beside cat into a file.
"""

import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import time

LINE_BYTES = 256
MB = 1_000_000
ROTATE_BYTES = 10 * MB
BYTE_RATE = 100 * MB
UDP_RATE = 1_000_000
# The receive buffer asked for (the kernel doubles it) and the nap that make the slow reader.
UDP_RCVBUF, UDP_NAP_MS = 65536, 10
SINK_IDLE_MS = 2000
TIMEOUT_S = 120


class Failed(Exception):
    pass


def numbered_lines(path, count):
    """`count` lines of 256 bytes, each starting with its number from 1 in 9 digits."""
    pad = b"x" * (LINE_BYTES - 16) + b"\n"
    with open(path, "wb") as f:
        for start in range(0, count, 10000):
            f.write(b"".join(b"line %09d " % n + pad
                             for n in range(start + 1, min(count, start + 10000) + 1)))
    return path


def line_number(line):
    return int(line[5:14])


class Sink:
    """bench/sink_read listening on 127.0.0.1; its report once the writer is done."""

    def __init__(self, exe, *args):
        self.proc = subprocess.Popen([exe, *args], stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def report(self):
        try:
            out, _ = self.proc.communicate(timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failed("the sink did not finish")
        words = out.split()
        got = dict(zip(words[::2], (float(v) for v in words[1::2])))
        if self.proc.returncode != 0 or "rate" not in got:
            raise Failed(f"the sink failed: {out!r}")
        return got

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def run_writer(cmd, stdout=subprocess.DEVNULL):
    proc = subprocess.run(cmd, stdout=stdout, stderr=subprocess.PIPE, timeout=TIMEOUT_S)
    if proc.returncode != 0:
        raise Failed(f"exit {proc.returncode}: {' '.join(cmd)}: {proc.stderr[-300:]!r}")
    return proc.stderr.decode(errors="replace")


def into_sink(sink_args, writer):
    """The sink's report of what `writer(port)` sent it."""
    sink = Sink(*sink_args)
    try:
        extra = writer(sink.port)
        got = sink.report()
    finally:
        sink.close()
    got["writer"] = extra
    return got


def through_socket(kind, port, cmd):
    """`cmd` with a socket connected to the sink as its standard output."""
    with socket.socket(socket.AF_INET, kind) as s:
        s.connect(("127.0.0.1", port))
        run_writer(cmd, stdout=s.fileno())


def zero_pause(pacely, path):
    return [pacely, "--out", path, "--delay_min", "0", "--delay_max", "0"]


def tcp_round(env, values):
    sink = (env["sink"], "tcp")
    path, count = env["lines"], env["count"]
    writers = {
        "pacely": lambda port: run_writer(
            zero_pause(env["pacely"], path) + ["--to", f"tcp://127.0.0.1:{port}"]),
        "loggen": lambda port: run_writer(
            ["loggen", "--inet", "--stream", "--size", str(LINE_BYTES), "--rate", "100000000",
             "--number", str(count), "127.0.0.1", str(port)]),
        "floor": lambda port: through_socket(socket.SOCK_STREAM, port,
                                             [env["floor_write"], path]),
        "cat": lambda port: through_socket(socket.SOCK_STREAM, port, ["cat", path]),
    }
    for name, writer in writers.items():
        if name == "loggen" and not shutil.which("loggen"):
            continue
        got = into_sink(sink, writer)
        want_bytes = count * LINE_BYTES if name != "loggen" else None
        if got["lines"] != count or (want_bytes and got["bytes"] != want_bytes):
            raise Failed(f"tcp {name}: the sink got {got['lines']:.0f} lines, "
                         f"{got['bytes']:.0f} bytes of {count}")
        values.setdefault(f"tcp_{name}", []).append(got["rate"])
        if name == "loggen":
            values.setdefault("tcp_loggen_size", []).append(got["bytes"] / got["lines"])
            own = re.search(r"average rate = ([0-9.]+) msg/sec", got["writer"])
            if own:
                values.setdefault("tcp_loggen_own", []).append(float(own.group(1)))


def udp_round(env, values, tmp):
    sink = (env["sink"], "udp", str(UDP_RCVBUF), str(SINK_IDLE_MS), str(UDP_NAP_MS))
    path, count = env["lines"], env["count"]
    stats = os.path.join(tmp, "udp-stats.json")
    took = {}

    def pacely(port):
        start = time.perf_counter()
        run_writer([env["pacely"], "--out", path, "--rate", str(UDP_RATE), "--to",
                    f"udp://127.0.0.1:{port}", "--stats_file", stats])
        took["s"] = time.perf_counter() - start

    got = into_sink(sink, pacely)
    with open(stats) as f:
        target = json.load(f)["targets"][0]
    os.remove(stats)
    sent, errors = target["lines"], target["send_errors"]
    values.setdefault("udp_attempted", []).append(count)
    values.setdefault("udp_sent", []).append(sent)
    values.setdefault("udp_errors", []).append(errors)
    values.setdefault("udp_received", []).append(got["lines"])
    values.setdefault("udp_drops", []).append(got["drops"])
    values.setdefault("udp_unaccounted", []).append(
        (count - sent - errors) + (sent - got["lines"] - got["drops"]))
    values.setdefault("udp_rate", []).append(count / took["s"])
    # The floor: one write(2) a line on a connected UDP socket, as fast as it goes, into a sink
    # that keeps up.
    start = {}

    def floor(port):
        start["t"] = time.perf_counter()
        through_socket(socket.SOCK_DGRAM, port, [env["floor_write"], path])
        start["s"] = time.perf_counter() - start["t"]

    fast = (env["sink"], "udp", str(8 << 20), str(SINK_IDLE_MS))
    into_sink(fast, floor)
    values.setdefault("udp_floor_rate", []).append(count / start["s"])


def file_lines_seen(path, keep, total):
    """How many times each line number from 1 to `total` is in PATH and PATH.1 to PATH.keep."""
    seen = bytearray(total + 1)
    for name in [path] + [f"{path}.{n}" for n in range(1, keep + 1)]:
        if not os.path.exists(name):
            continue
        with open(name, "rb") as f:
            for line in f:
                n = line_number(line)
                seen[n] = min(255, seen[n] + 1)
    return seen


def check_rotated(path, keep, target, scheme):
    """Fails unless the files hold every line written once, but for the copytruncate windows'
    lines, which must be exactly those missing. Gives the windows' line count."""
    total, rotations = target["lines"], target["rotations"]
    if len(rotations) >= keep:
        raise Failed(f"{len(rotations)} rotations, more than the {keep} files kept")
    window = set()
    for r in rotations:
        if r["lost_lines"]:
            first, last = r["lost_lines"]
            window.update(range(first, last + 1))
    if scheme != "copytruncate" and window:
        raise Failed(f"{scheme}: the stats list lost lines")
    seen = file_lines_seen(path, keep, total)
    twice = sum(1 for n in range(1, total + 1) if seen[n] > 1)
    missing = {n for n in range(1, total + 1) if seen[n] == 0}
    if twice or missing != window:
        raise Failed(f"{scheme}: {twice} lines in the files twice, {len(missing)} missing, "
                     f"{len(missing - window)} of them outside the listed windows, "
                     f"{len(window - missing)} listed but present")
    return len(window), len(rotations)


def remove_rotated(path, keep):
    for name in [path] + [f"{path}.{n}" for n in range(1, keep + 1)]:
        if os.path.exists(name):
            os.remove(name)


# name: (scheme, the rotation's settings, paced only)
ROTATIONS = {
    "none": ("none", [], False),
    "rename": ("rename", ["--rotate.bytes", str(ROTATE_BYTES), "--rotate.scheme", "rename"], False),
    "copytruncate": ("copytruncate", ["--rotate.bytes", str(ROTATE_BYTES), "--rotate.scheme",
                                      "copytruncate", "--rotate.gap_ms", "5"], False),
    # The time a rotation takes is made up after it, so the rate is held on the whole.
    "copytruncate_catch_up": ("copytruncate", ["--rotate.bytes", str(ROTATE_BYTES),
                                               "--rotate.scheme", "copytruncate",
                                               "--rotate.gap_ms", "5", "--late", "catch_up"],
                              True),
}


def file_run(env, values, cmd, name, scheme, pacing, out, stats, keep):
    count = env["rot_count"]
    try:
        start = time.perf_counter()
        run_writer(cmd)
        took = time.perf_counter() - start
        with open(stats) as f:
            doc = json.load(f)
        target = doc["targets"][0]
        if target["lines"] != count:
            raise Failed(f"{target['lines']} lines written of {count}")
        values.setdefault(f"file_{pacing}_{name}", []).append(target["bytes"] / took / MB)
        if pacing == "paced":
            values.setdefault(f"file_late_{name}", []).append(doc["lateness_max_ms"])
        if scheme != "none":
            window, rotations = check_rotated(out, keep, target, scheme)
            values.setdefault(f"file_rotations_{pacing}_{name}", []).append(rotations)
            if scheme == "copytruncate":
                values.setdefault(f"file_window_{pacing}_{name}", []).append(window)
    finally:
        remove_rotated(out, keep)
        if os.path.exists(stats):
            os.remove(stats)


def file_round(env, values, failures, tmp):
    path, count = env["rot_lines"], env["rot_count"]
    out = os.path.join(tmp, "rotated.log")
    stats = os.path.join(tmp, "file-stats.json")
    # Every rotated copy is kept, so that each line can be looked for.
    keep = count * LINE_BYTES // ROTATE_BYTES + 10
    for pacing, head in (("paced", [env["pacely"], "--out", path, "--byte_rate",
                                    str(BYTE_RATE)]),
                         ("zero", zero_pause(env["pacely"], path))):
        for name, (scheme, rotate, paced_only) in ROTATIONS.items():
            if paced_only and pacing != "paced":
                continue
            cmd = head + ["--to", f"file:{out}", "--stats_file", stats] + rotate
            if rotate:
                cmd += ["--rotate.keep", str(keep)]
            try:
                file_run(env, values, cmd, name, scheme, pacing, out, stats, keep)
            except (Failed, subprocess.TimeoutExpired, OSError) as e:
                failures[f"file_{pacing}_{name}"] = str(e)
    start = time.perf_counter()
    with open(out, "wb") as f:
        run_writer(["cat", path], stdout=f)
    values.setdefault("file_zero_cat", []).append(
        count * LINE_BYTES / (time.perf_counter() - start) / MB)
    os.remove(out)


def spread(v, scale=1.0, digits=0):
    if not v:
        return "n/a"
    m = statistics.median(v) / scale
    if len(v) == 1:
        return f"{m:,.{digits}f}"
    return f"{m:,.{digits}f} [{min(v) / scale:,.{digits}f}-{max(v) / scale:,.{digits}f}]"


def ratio_of(values, a, b):
    """a/b of each round."""
    return [p / q for p, q in zip(values.get(a, []), values.get(b, [])) if q]


def print_rows(values, failures, rounds):
    rows = []

    def row(figure, mine, peer, ratio="", target="", met=None):
        rows.append((figure, mine, peer, ratio, target,
                     "" if met is None else ("met" if met else "NOT MET")))

    def ratio_cell(each):
        return (f"{statistics.median(each):.2f}x [{min(each):.2f}-{max(each):.2f}]"
                if each else "n/a")

    v = values
    for peer, label, limit in (("loggen", "loggen -s 256, no rate limit", 1.0),
                               ("floor", "C loop of write(2), one line a call", 0.8)):
        each = ratio_of(v, "tcp_pacely", f"tcp_{peer}")
        row(f"tcp, 1 connection, zero pause, lines/s (peer: {label})",
            spread(v.get("tcp_pacely"), 1e3) + " k", spread(v.get(f"tcp_{peer}"), 1e3) + " k",
            ratio_cell(each), f">= {limit:.1f}x",
            statistics.median(each) >= limit if each else None)
    row("  peer: cat FILE into the connection (128 KiB writes)",
        spread(v.get("tcp_pacely"), 1e3) + " k", spread(v.get("tcp_cat"), 1e3) + " k",
        ratio_cell(ratio_of(v, "tcp_pacely", "tcp_cat")))
    if v.get("tcp_loggen_size"):
        row("  loggen: bytes a message at the sink / its own average rate, lines/s",
            spread(v["tcp_loggen_size"]), spread(v.get("tcp_loggen_own"), 1e3) + " k")
    unaccounted = v.get("udp_unaccounted")
    row("udp at rate 1,000,000: lines attempted", spread(v.get("udp_attempted")), "")
    row("  sent (stats lines) / send_errors", spread(v.get("udp_sent")),
        spread(v.get("udp_errors")))
    row("  at the sink: received / dropped by its kernel (SO_MEMINFO)",
        spread(v.get("udp_received")), spread(v.get("udp_drops")))
    row("  lines unaccounted for (attempted - sent - errors, sent - received - dropped)",
        spread(unaccounted), "", "", "= 0",
        None if not unaccounted else all(x == 0 for x in unaccounted))
    row("  rate reached, datagrams/s (floor: write(2) loop, connected socket)",
        spread(v.get("udp_rate"), 1e3) + " k", spread(v.get("udp_floor_rate"), 1e3) + " k",
        ratio_cell(ratio_of(v, "udp_rate", "udp_floor_rate")))
    for name, label in (("rename", "rename"), ("copytruncate", "copytruncate gap_ms 5"),
                        ("copytruncate_catch_up", "the same, late catch_up")):
        each = ratio_of(v, f"file_paced_{name}", "file_paced_none")
        row(f"file: byte_rate 100 MB/s, rotate.bytes 10 MB, {label}, MB/s (floor: no rotation)",
            spread(v.get(f"file_paced_{name}"), digits=1),
            spread(v.get("file_paced_none"), digits=1), ratio_cell(each), ">= 0.8x",
            statistics.median(each) >= 0.8 if each else None)
        row("  rotations / worst lateness ms (floor: no rotation)",
            spread(v.get(f"file_rotations_paced_{name}")) + " / " +
            spread(v.get(f"file_late_{name}"), digits=1),
            spread(v.get("file_late_none"), digits=1))
        if name.startswith("copytruncate"):
            window = v.get(f"file_window_paced_{name}")
            row("  lines in the stats' windows, exactly those missing from the files",
                spread(window), "", "", "exact", None if window is None else
                f"file_paced_{name}" not in failures)
    for name in ("none", "rename", "copytruncate"):
        row(f"file: zero pause, {name}, MB/s (peer: cat > FILE)",
            spread(v.get(f"file_zero_{name}"), digits=1),
            spread(v.get("file_zero_cat"), digits=1),
            ratio_cell(ratio_of(v, f"file_zero_{name}", "file_zero_cat")))
    row("  copytruncate at zero pause: lines in the windows, exactly those missing",
        spread(v.get("file_window_zero_copytruncate")), "", "", "exact",
        None if not v.get("file_window_zero_copytruncate") else
        "file_zero_copytruncate" not in failures)
    print()
    print(f"targets: writing to sockets and rotating files, median [lowest-highest] of {rounds} "
          "rounds, ratios taken within each round")
    widths = [max(len(r[i]) for r in rows) for i in range(6)]
    for r in rows:
        print("  " + "  ".join(c.ljust(w) if i == 0 else c.rjust(w)
                               for i, (c, w) in enumerate(zip(r, widths))).rstrip())
    for key, why in sorted(failures.items()):
        print(f"  failed: {key}: {why}")
    met = [r[5] for r in rows if r[5]]
    return sum(1 for m in met if m == "met"), len(met)


def run(pacely, bench_dir, tmp, quick, rounds):
    """Measures the targets rows over `rounds` rounds and prints them as a table of their own."""
    if shutil.which("loggen") is None:
        print("targets: loggen is missing (tools/setup --bench installs syslog-ng-core)")
    env = {"pacely": pacely}
    for helper in ("sink_read", "floor_write"):
        env[helper if helper != "sink_read" else "sink"] = exe = os.path.join(tmp, helper)
        subprocess.run(["cc", "-O2", "-o", exe, os.path.join(bench_dir, helper + ".c")],
                       check=True)
    env["count"] = 1_000_000 if quick else 3_000_000
    env["lines"] = numbered_lines(os.path.join(tmp, "targets-256.txt"), env["count"])
    # About 5 s at 100 MB/s.
    env["rot_count"] = 1_000_000 if quick else 2_000_000
    env["rot_lines"] = numbered_lines(os.path.join(tmp, "targets-rotate.txt"), env["rot_count"])
    values, failures = {}, {}
    for r in range(rounds):
        print(f"targets: round {r + 1} of {rounds}", flush=True, file=sys.stderr)
        for key, fn in (("tcp", lambda: tcp_round(env, values)),
                        ("udp", lambda: udp_round(env, values, tmp)),
                        ("file", lambda: file_round(env, values, failures, tmp))):
            try:
                fn()
            except (Failed, subprocess.TimeoutExpired, OSError) as e:
                failures[key] = str(e)
    for name in ("targets-256.txt", "targets-rotate.txt", "sink_read", "floor_write"):
        os.remove(os.path.join(tmp, name))
    return print_rows(values, failures, rounds)
