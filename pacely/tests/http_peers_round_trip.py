#!/usr/bin/env python3
"""pacely's lines posted with `to` to Python's http.server, made here: over HTTPS with a
certificate that openssl req makes for localhost and 127.0.0.1, the bodies joined are the lines;
a certificate for another name, or one not verified, ends the run with one line, exit 2, and no
request sent. Then a server that sleeps before each answer: the batches wait for it one at a
time, the replay waits with them, and pacely's peak memory stays near a batch's size, far below
the input's.

Usage: http_peers_round_trip.py PACELY [--sanitized]   (--sanitized: the memory bound is not checked)"""

import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time

PACELY = os.path.abspath(sys.argv[1])
SANITIZED = "--sanitized" in sys.argv[2:]
LINES = [f'{{"n": {n}, "msg": "line {n:04d} of the load"}}' for n in range(300)]
WAIT_S = 30


class Collector(http.server.ThreadingHTTPServer):
    """Keeps each request's path and body; answers 200 after `sleep_s`, noting on each request
    how much memory `watched` has held at most."""

    def __init__(self, context=None, sleep_s=0.0):
        self.bodies, self.sleep_s, self.watched, self.peak_kib = [], sleep_s, None, 0
        self.busy = self.most_busy = 0
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), Handler)
        if context:
            self.socket = context.wrap_socket(self.socket, server_side=True)
        self.thread = threading.Thread(target=self.serve_forever)
        self.thread.start()

    def url(self, scheme):
        return f"{scheme}://127.0.0.1:{self.server_address[1]}/x"

    def stop(self):
        self.shutdown()
        self.thread.join()
        self.server_close()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        server = self.server
        with server.lock:
            server.busy += 1
            server.most_busy = max(server.most_busy, server.busy)
        body = self.rfile.read(int(self.headers["Content-Length"]))
        if server.watched:
            server.peak_kib = max(server.peak_kib, peak_kib(server.watched))
        time.sleep(server.sleep_s)
        with server.lock:
            server.bodies.append((self.path, body.decode()))
            server.busy -= 1
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for row in status:
            if row.startswith("VmHWM:"):
                return int(row.split()[1])
    return 0


def make_certificate(folder, stem, name):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", f"/CN={name}",
                    "-addext", f"subjectAltName={name}", "-keyout", f"{stem}.key", "-out",
                    f"{stem}.pem"], cwd=folder, check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, f"{stem}.pem"), os.path.join(folder, f"{stem}.key"))
    return context


def pacely(folder, to, *extra):
    return subprocess.run([PACELY, "--out", "lines.txt", "--to", to, *extra], cwd=folder,
                          capture_output=True, timeout=WAIT_S * 2)


def https(folder):
    context = make_certificate(folder, "cert", "DNS:localhost,IP:127.0.0.1")
    server = Collector(context)
    stats = os.path.join(folder, "stats.json")
    done = pacely(folder, server.url("https"), "--ca_file", "cert.pem", "--batch_lines", "64",
                  "--stats_file", stats)
    server.stop()
    assert done.returncode == 0 and done.stdout == b"", done
    assert [path for path, _ in server.bodies] == ["/x"] * 5, server.bodies
    assert "".join(body for _, body in server.bodies).splitlines() == LINES
    (target,) = json.load(open(stats))["targets"]
    assert (target["lines"], target["http_statuses"]) == (len(LINES), {"200": 5}), target

    # A certificate for another name, verified against itself; then the one for 127.0.0.1
    # checked against the system's store, which doesn't hold it.
    other = Collector(make_certificate(folder, "other", "DNS:other.example"))
    server = Collector(context)
    for to, extra in ((other.url("https"), ["--ca_file", "other.pem"]),
                      (server.url("https"), [])):
        done = pacely(folder, to, *extra)
        err = done.stderr.decode()
        assert done.returncode == 2 and done.stdout == b"", (to, done)
        assert len(err.splitlines()) == 1 and to in err and "TLS handshake failed" in err, err
        print(err.strip())
    for peer in (other, server):
        peer.stop()
        assert peer.bodies == [], peer.bodies
    print("https: every line, in 5 bodies; a name that doesn't match or a certificate not "
          "verified: exit 2, nothing sent")


def slow_server(folder):
    """1,000 lines of 4 KiB, at most 25 a batch (batch_ms long enough never to cut one short),
    each answered 50 ms late."""
    line = "y" * 4095
    with open(os.path.join(folder, "big.txt"), "w") as f:
        for n in range(1000):
            f.write(f"{n:04d}{line[4:]}\n")
    server = Collector(sleep_s=0.05)
    began = time.monotonic()
    proc = subprocess.Popen([PACELY, "--out", "big.txt", "--to", server.url("http"),
                             "--batch_lines", "25", "--batch_ms", "60000"], cwd=folder, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    server.watched = proc.pid
    out, err = proc.communicate(timeout=WAIT_S * 2)
    took_s = time.monotonic() - began
    server.stop()
    assert proc.returncode == 0 and out == b"", (proc.returncode, err)
    bodies = [body for _, body in server.bodies]
    assert all(0 < body.count("\n") <= 25 for body in bodies), [b.count("\n") for b in bodies]
    assert [int(row[:4]) for body in bodies for row in body.splitlines()] == list(range(1000))
    # One batch at a time, and the replay took at least as long as the server's answers.
    assert server.most_busy == 1, server.most_busy
    assert took_s >= len(bodies) * 0.05, (took_s, len(bodies))
    # The input is 4,000 KiB and a batch 100 KiB: pacely holds a batch, not what waits.
    baseline = baseline_kib(folder)
    if not SANITIZED:
        assert 0 < server.peak_kib < baseline + 4000 // 2, (server.peak_kib, baseline)
    print(f"slow server: {len(bodies)} batches one at a time in {took_s:.1f} s; pacely's peak "
          f"{server.peak_kib} KiB, {baseline} KiB posting 300 short lines")


def baseline_kib(folder):
    """pacely's peak memory posting the 300 short lines, sampled while the server sleeps."""
    server = Collector(sleep_s=0.2)
    proc = subprocess.Popen([PACELY, "--out", "lines.txt", "--to", server.url("http")],
                            cwd=folder, stdout=subprocess.DEVNULL)
    server.watched = proc.pid
    proc.wait(timeout=WAIT_S)
    server.stop()
    assert server.peak_kib > 0 and len(server.bodies) == 1, server.bodies
    return server.peak_kib


def main():
    if not shutil.which("openssl"):
        sys.exit("FAILED: openssl is not installed (tools/setup installs it)")
    with tempfile.TemporaryDirectory(prefix="pacely-http-") as folder:
        with open(os.path.join(folder, "lines.txt"), "w") as f:
            f.write("".join(line + "\n" for line in LINES))
        https(folder)
        slow_server(folder)
    print("ok")


if __name__ == "__main__":
    main()
