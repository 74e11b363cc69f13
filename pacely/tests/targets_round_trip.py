#!/usr/bin/env python3
"""pacely's standard-output lines sent with `to` to peers made here on loopback and in a
temporary folder: a TCP reader in both framings, a UDP and a unixgram reader, a unix stream
reader, and an HTTP collector; each gets every line, whole and in order, nothing reaches pacely's
standard output, and the stats file counts what was sent. Then a TCP target that refuses every
connection, with give_up_ms: the run fails naming it.

Usage: targets_round_trip.py PACELY"""

import http.server
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading

PACELY = os.path.abspath(sys.argv[1])
LINES = [f"line {n:04d} of the load" for n in range(200)]


def run(folder, to, *extra):
    stats = os.path.join(folder, "stats.json")
    done = subprocess.run([PACELY, "--out", "lines.txt", "--to", to, "--stats_file", stats, *extra],
                          cwd=folder, capture_output=True, timeout=60)
    return done, (json.load(open(stats)) if os.path.exists(stats) else None)


def stream_reader(server):
    got = bytearray()

    def take():
        conn, _ = server.accept()
        with conn:
            while chunk := conn.recv(65536):
                got.extend(chunk)
    thread = threading.Thread(target=take)
    thread.start()
    return got, thread


def datagram_reader(sock, count):
    got = []

    def take():
        sock.settimeout(20)
        while len(got) < count:
            got.append(sock.recv(65536).decode())
    thread = threading.Thread(target=take)
    thread.start()
    return got, thread


def check(done, stats, what):
    assert done.returncode == 0, (what, done.stderr)
    assert done.stdout == b"", (what, "standard output got", done.stdout[:80])
    (target,) = stats["targets"]
    assert target["lines"] == len(LINES), (what, target)


def octet_frames(data):
    lines = []
    while data:
        space = data.index(b" ")
        size = int(data[:space])
        lines.append(data[space + 1:space + 1 + size].decode())
        data = data[space + 1 + size:]
    return lines


def main():
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "lines.txt"), "w") as f:
            f.write("\n".join(LINES) + "\n")

        for framing in ("lf", "octet_count"):
            server = socket.create_server(("127.0.0.1", 0))
            got, thread = stream_reader(server)
            done, stats = run(folder, f"tcp://127.0.0.1:{server.getsockname()[1]}",
                              "--framing", framing)
            thread.join(20)
            server.close()
            check(done, stats, "tcp " + framing)
            lines = got.decode().splitlines() if framing == "lf" else octet_frames(bytes(got))
            assert lines == LINES, ("tcp " + framing, lines[:3])

        path = os.path.join(folder, "stream.sock")
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(path)
        server.listen()
        got, thread = stream_reader(server)
        done, stats = run(folder, "unix:" + path)
        thread.join(20)
        server.close()
        check(done, stats, "unix")
        assert got.decode().splitlines() == LINES

        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", 0))
        got, thread = datagram_reader(udp, len(LINES))
        # Paced a little, so a loaded machine's socket buffer never has to drop one.
        done, stats = run(folder, f"udp://127.0.0.1:{udp.getsockname()[1]}", "--rate", "2000")
        thread.join(30)
        check(done, stats, "udp")
        assert got == LINES, ("udp", got[:3])

        gram = os.path.join(folder, "gram.sock")
        unixgram = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        unixgram.bind(gram)
        got, thread = datagram_reader(unixgram, len(LINES))
        done, stats = run(folder, "unixgram:" + gram, "--rate", "2000")
        thread.join(30)
        check(done, stats, "unixgram")
        assert got == LINES, ("unixgram", got[:3])

        bodies = []

        class Collector(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                bodies.append((self.path, self.headers["Content-Type"],
                               self.headers["X-Test"], body.decode()))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Collector)
        serving = threading.Thread(target=httpd.serve_forever)
        serving.start()
        done, stats = run(folder, f"http://127.0.0.1:{httpd.server_address[1]}/ingest",
                          "--batch_lines", "64", "--headers.X-Test", "yes")
        httpd.shutdown()
        serving.join()
        check(done, stats, "http")
        assert [b[:3] for b in bodies] == [("/ingest", "application/x-ndjson", "yes")] * 4, bodies
        assert "".join(b[3] for b in bodies).splitlines() == LINES
        assert stats["targets"][0]["http_statuses"] == {"200": 4}, stats["targets"]

        closed = socket.create_server(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()
        done, stats = run(folder, f"tcp://127.0.0.1:{port}", "--retry.initial_ms", "20",
                          "--retry.give_up_ms", "300")
        assert done.returncode == 2, done
        assert f"tcp://127.0.0.1:{port}" in done.stderr.decode(), done.stderr
        assert "refused" in done.stderr.decode().lower(), done.stderr
    print("tcp (lf, octet_count), unix, udp, unixgram and http targets got every line")


main()
