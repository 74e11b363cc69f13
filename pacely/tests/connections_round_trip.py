#!/usr/bin/env python3
"""pacely's standard-output lines sent over several connections of one TCP target: a reader on
loopback accepts every connection; each gets every line once, in order, with the stamp of its own
producer, and the stats file counts each connection's lines under targets and producers.

Connections of a rate interleave their lines: connection I of N starts I/N of its period after the
first, so with 4 connections of 1 line a second their second lines come a quarter of a second
apart (each first line goes at once).

Usage: connections_round_trip.py PACELY"""

import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

PACELY = os.path.abspath(sys.argv[1])
LINES = [f"line {n:04d} of the load" for n in range(200)]
CONNECTIONS = 4


def main():
    server = socket.create_server(("127.0.0.1", 0), backlog=CONNECTIONS)
    server.settimeout(30)
    received = []

    def take(conn):
        got = bytearray()
        with conn:
            while chunk := conn.recv(65536):
                got.extend(chunk)
        received.append(got.decode())

    def accept():
        readers = []
        for _ in range(CONNECTIONS):
            conn, _ = server.accept()
            reader = threading.Thread(target=take, args=(conn,))
            reader.start()
            readers.append(reader)
        for reader in readers:
            reader.join()
    acceptor = threading.Thread(target=accept)
    acceptor.start()

    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "lines.txt"), "w") as f:
            f.write("\n".join(LINES) + "\n")
        stats_path = os.path.join(folder, "stats.json")
        done = subprocess.run(
            [PACELY, "--out", "lines.txt", "--to", f"tcp://127.0.0.1:{server.getsockname()[1]}",
             "--connections", str(CONNECTIONS), "--rate", "4000", "--seed", "5",
             "--stamp.producer", "load", "--stats_file", stats_path],
            cwd=folder, capture_output=True, timeout=60)
        acceptor.join(timeout=30)
        assert not acceptor.is_alive(), "fewer connections than asked for"
        assert done.returncode == 0, done.stderr
        assert done.stdout == b"", done.stdout[:80]
        stats = json.load(open(stats_path))

    producers = set()
    for text in received:
        lines = text.splitlines()
        assert len(lines) == len(LINES), (len(lines), lines[:3])
        # Each line carries its stamp after the text: the producer is the same for a connection.
        assert [line[:len(LINES[0])] for line in lines] == LINES, lines[:3]
        ids = {line[len(LINES[0]):].split("=")[1].split(":")[0] for line in lines}
        assert len(ids) == 1, ids
        producers.add(ids.pop())
    assert len(producers) == CONNECTIONS, producers

    targets = stats["targets"]
    assert len(targets) == CONNECTIONS, targets
    assert all(t["lines"] == len(LINES) for t in targets), targets
    assert sorted(stats["producers"]) == [f"load/{i}" for i in range(CONNECTIONS)], stats
    assert all(p["lines"] == len(LINES) for p in stats["producers"].values()), stats
    assert stats["streams"]["out"]["lines"] == 0, stats["streams"]
    print("ok:", CONNECTIONS, "connections, each every line once")


def interleaved():
    server = socket.create_server(("127.0.0.1", 0), backlog=CONNECTIONS)
    server.settimeout(30)
    seconds = []

    def take(conn):
        got = b""
        with conn:
            while chunk := conn.recv(65536):
                got += chunk
                if got.count(b"\n") == 2:
                    seconds.append(time.monotonic())

    def accept():
        readers = [threading.Thread(target=take, args=(server.accept()[0],))
                   for _ in range(CONNECTIONS)]
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join()
    acceptor = threading.Thread(target=accept)
    acceptor.start()
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "lines.txt"), "w") as f:
            f.write("one\ntwo\n")
        done = subprocess.run(
            [PACELY, "--out", "lines.txt", "--to", f"tcp://127.0.0.1:{server.getsockname()[1]}",
             "--connections", str(CONNECTIONS), "--rate", str(CONNECTIONS)],
            cwd=folder, capture_output=True, timeout=60)
    acceptor.join(timeout=30)
    assert done.returncode == 0, done.stderr
    assert len(seconds) == CONNECTIONS, seconds
    # Never early: the last connection's second line is 3/4 of a second after the first's.
    spread = max(seconds) - min(seconds)
    assert spread >= 0.7, spread
    print(f"ok: second lines of {CONNECTIONS} connections spread over {spread:.2f} s")


if __name__ == "__main__":
    main()
    interleaved()
