#!/usr/bin/env python3
"""The waits of a replay with `to`: an HTTP batch goes batch_ms after its first line however long
the replay waits for its next (a pause, a rate, standard input), while lines close together still
share a batch; and a termination request that comes while a target's connection is being tried
again ends the run at once, by the signal, with its stats file whole and the waiting line neither
sent nor lost.

Usage: sink_waits_round_trip.py PACELY"""

import http.server
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PACELY = os.path.abspath(sys.argv[1])


class Collector:
    """An HTTP server on loopback keeping each POST's body."""

    def __init__(self):
        bodies = self.bodies = []

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                bodies.append(self.rfile.read(int(self.headers["Content-Length"])).decode())
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever)
        self.thread.start()
        self.to = f"http://127.0.0.1:{self.httpd.server_address[1]}/ingest"

    def close(self):
        self.httpd.shutdown()
        self.thread.join()


def write_lines(folder, name, lines):
    with open(os.path.join(folder, name), "w") as f:
        f.write("".join(line + "\n" for line in lines))


def batches(folder, name, *settings, stdin_lines=None):
    """The bodies an HTTP collector got from a run of pacely over `name`, or standard input fed
    a line a second."""
    collector = Collector()
    source = ["--stdin", "out"] if stdin_lines else ["--out", name]
    run = subprocess.Popen([PACELY, *source, "--to", collector.to, "--batch_ms", "100", *settings],
                           cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
    for line in stdin_lines or []:
        run.stdin.write((line + "\n").encode())
        run.stdin.flush()
        time.sleep(1)
    out, err = run.communicate(timeout=60)
    collector.close()
    assert run.returncode == 0, (settings, err)
    assert out == b"", out
    return collector.bodies


def stopped_while_retrying(folder, to):
    stats = os.path.join(folder, "stats.json")
    if os.path.exists(stats):
        os.remove(stats)
    run = subprocess.Popen([PACELY, "--out", "one.txt", "--to", to, "--stats_file", stats,
                            "--retry.initial_ms", "30000", "--retry.max_ms", "30000"],
                           cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Long enough for a loaded machine's start-up to be past, well within the first wait.
    time.sleep(1)
    asked = time.monotonic()
    run.send_signal(signal.SIGTERM)
    run.communicate(timeout=60)
    took = time.monotonic() - asked
    assert run.returncode == -signal.SIGTERM, (to, run.returncode)
    # The wait would have lasted 30 s.
    assert took < 5, (to, took)
    with open(stats) as f:
        (target,) = json.load(f)["targets"]
    assert (target["lines"], target["lost_lines"]) == (0, 0), (to, target)


def main():
    with tempfile.TemporaryDirectory() as folder:
        lines = [f"line {n}" for n in range(3)]
        write_lines(folder, "three.txt", lines)
        alone = [line + "\n" for line in lines]
        # Each line is posted on its own batch_ms after it, not with the one a second later.
        got = batches(folder, "three.txt", "--delay_min", "1000", "--delay_max", "1000")
        assert got == alone, ("pause", got)
        got = batches(folder, "three.txt", "--rate", "2")
        assert got == alone, ("rate", got)
        got = batches(folder, "-", stdin_lines=lines)
        assert got == alone, ("stdin", got)
        # Lines that come close together share batches still.
        many = [f"line {n}" for n in range(80)]
        write_lines(folder, "many.txt", many)
        got = batches(folder, "many.txt", "--rate", "400")
        assert "".join(got).splitlines() == many, got
        assert len(got) < len(many) // 4, ("rate 400", len(got))

        write_lines(folder, "one.txt", ["waiting"])
        closed = socket.create_server(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()
        for to in (f"tcp://127.0.0.1:{port}", f"http://127.0.0.1:{port}/ingest"):
            stopped_while_retrying(folder, to)
    print("HTTP batches went on their time; a stop ended the retry waits of tcp and http")


main()
