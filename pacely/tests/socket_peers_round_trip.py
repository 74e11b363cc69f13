#!/usr/bin/env python3
"""pacely's lines sent with `to` to socat, a real reader that writes what it receives to a file:
over TCP, TLS (verified against a certificate that openssl req makes here), a unix stream socket,
UDP and a unixgram socket; each file holds every line, in order. Then two faults with a peer of
the test's own: a peer that resets the connection amid a long line, which is counted lost and not
sent again (the next connection starts at the line after it); and SIGTERM while the peer reads
nothing, after which the stats file is whole and counts exactly the lines the peer then gets.

Usage: socket_peers_round_trip.py PACELY"""

import fcntl
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time

PACELY = os.path.abspath(sys.argv[1])
LINES = [f"line {n:04d} of the load" for n in range(300)]
WAIT_S = 30


def wait_for(what, test):
    deadline = time.monotonic() + WAIT_S
    while not test():
        if time.monotonic() > deadline:
            sys.exit(f"FAILED: gave up waiting for {what}")
        time.sleep(0.01)


def size_of(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


def run_pacely(folder, to, *extra):
    stats = os.path.join(folder, "stats.json")
    done = subprocess.run([PACELY, "--out", "lines.txt", "--to", to, "--stats_file", stats, *extra],
                          cwd=folder, capture_output=True, timeout=WAIT_S * 2)
    assert done.returncode == 0, (to, done.stderr)
    assert done.stdout == b"", (to, "standard output got", done.stdout[:80])
    (target,) = json.load(open(stats))["targets"]
    assert target["lines"] == len(LINES), (to, target)


class Socat:
    """socat reading one address and writing what it receives to a file."""

    def __init__(self, folder, address):
        self.out = os.path.join(folder, "received")
        if os.path.exists(self.out):
            os.remove(self.out)
        self.log = open(os.path.join(folder, "socat.log"), "w+")
        self.proc = subprocess.Popen(["socat", "-d", "-d", "-u", address,
                                      f"OPEN:{self.out},creat,trunc"], stderr=self.log)

    def logged(self, pattern):
        def found():
            assert self.proc.poll() is None, ("socat ended", self.text())
            return re.search(pattern, self.text())
        wait_for(f"socat to log {pattern}", found)
        return found()

    def text(self):
        self.log.seek(0)
        return self.log.read()

    def listening_port(self):
        return int(self.logged(r"listening on AF=2 127\.0\.0\.1:(\d+)").group(1))

    def bound_udp_port(self):
        """The port of socat's one UDP socket, from its descriptors and /proc/net/udp."""
        self.logged("starting data transfer loop")
        fds = os.path.join("/proc", str(self.proc.pid), "fd")
        inodes = {os.readlink(os.path.join(fds, fd))[8:-1] for fd in os.listdir(fds)
                  if os.readlink(os.path.join(fds, fd)).startswith("socket:[")}
        with open("/proc/net/udp") as table:
            for row in table.readlines()[1:]:
                fields = row.split()
                if fields[9] in inodes:
                    return int(fields[1].split(":")[1], 16)
        sys.exit("FAILED: socat's UDP socket is not in /proc/net/udp")

    def received(self, datagrams=False):
        """What socat wrote: a stream's socat ends at the end of its connection; a datagram
        reader is stopped once it has written every line."""
        if datagrams:
            wait_for("every datagram", lambda: size_of(self.out) >= len("".join(LINES)))
            self.proc.terminate()
        self.proc.wait(timeout=WAIT_S)
        with open(self.out) as f:
            return f.read()


def socat_peers(folder):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", "key.pem",
                    "-out", "cert.pem"], cwd=folder, check=True, capture_output=True)
    whole = "".join(line + "\n" for line in LINES)

    peer = Socat(folder, "TCP-LISTEN:0,bind=127.0.0.1")
    run_pacely(folder, f"tcp://127.0.0.1:{peer.listening_port()}")
    assert peer.received() == whole, "tcp"

    peer = Socat(folder, f"OPENSSL-LISTEN:0,bind=127.0.0.1,cert={folder}/cert.pem,"
                         f"key={folder}/key.pem,verify=0")
    run_pacely(folder, f"tls://127.0.0.1:{peer.listening_port()}", "--ca_file", "cert.pem")
    got = peer.received()
    assert got == whole, ("tls", len(got), len(whole), peer.text())

    # pacely tries again until the socket is there to take the connection.
    path = os.path.join(folder, "stream.sock")
    peer = Socat(folder, f"UNIX-LISTEN:{path}")
    run_pacely(folder, "unix:" + path)
    assert peer.received() == whole, "unix"

    # Datagrams come without their LF, so socat's file holds the lines run together. Paced, so a
    # loaded machine's socket buffer never has to drop one.
    peer = Socat(folder, "UDP-RECV:0,bind=127.0.0.1")
    run_pacely(folder, f"udp://127.0.0.1:{peer.bound_udp_port()}", "--rate", "2000")
    assert peer.received(datagrams=True) == "".join(LINES), "udp"

    path = os.path.join(folder, "gram.sock")
    peer = Socat(folder, f"UNIX-RECV:{path}")
    peer.logged("starting data transfer loop")
    run_pacely(folder, "unixgram:" + path, "--rate", "2000")
    assert peer.received(datagrams=True) == "".join(LINES), "unixgram"
    print("socat got every line over tcp, tls, unix, udp and unixgram")


def read_all(conn):
    got = bytearray()
    with conn:
        while chunk := conn.recv(1 << 16):
            got.extend(chunk)
    return bytes(got)


def peer_closes_mid_line(folder):
    """The first connection takes the short lines and the start of a long one, then resets while
    pacely still writes the long one; the second connection reads to the end."""
    lines = [f"short {n:03d}" for n in range(100)]
    # Longer than the loopback's buffers hold, so its write is still going at the reset.
    lines.append("long " + "x" * (32 << 20))
    lines += [f"after {n:03d}" for n in range(100)]
    with open(os.path.join(folder, "long.txt"), "w") as f:
        f.write("".join(line + "\n" for line in lines))
    server = socket.create_server(("127.0.0.1", 0))
    server.settimeout(WAIT_S)
    cut_at = len("".join(line + "\n" for line in lines[:100])) + 1000
    got = {}

    def serve():
        first, _ = server.accept()
        taken = bytearray()
        while len(taken) < cut_at:
            taken.extend(first.recv(cut_at - len(taken)))
        # Closed with bytes unread and no linger: a reset, as a reader that crashes gives.
        first.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
        first.close()
        got["first"] = bytes(taken)
        second, _ = server.accept()
        got["second"] = read_all(second)
    reader = threading.Thread(target=serve)
    reader.start()
    stats_path = os.path.join(folder, "stats.json")
    done = subprocess.run([PACELY, "--out", "long.txt", "--to",
                           f"tcp://127.0.0.1:{server.getsockname()[1]}", "--retry.initial_ms",
                           "10", "--stats_file", stats_path], cwd=folder, capture_output=True,
                          timeout=WAIT_S * 2)
    reader.join(WAIT_S)
    server.close()
    assert done.returncode == 0, done.stderr
    (target,) = json.load(open(stats_path))["targets"]
    assert got["first"].decode().split("\n")[:100] == lines[:100]
    # The cut line is counted lost and not sent again: the next connection starts after it.
    assert got["second"].decode() == "".join(line + "\n" for line in lines[101:]), \
        got["second"][:80]
    assert (target["lines"], target["lost_lines"], target["reconnects"]) == (200, 1, 1), target
    print("a peer that reset amid a line: that line counted lost, the next connection began "
          "at the line after it")


def sigterm_with_a_stuck_peer(folder):
    server = socket.create_server(("127.0.0.1", 0))
    server.settimeout(WAIT_S)
    stats_path = os.path.join(folder, "stats.json")
    os.remove(stats_path)
    proc = subprocess.Popen([PACELY, "--out", "lines.txt", "--repeat", "0", "--to",
                             f"tcp://127.0.0.1:{server.getsockname()[1]}", "--stats_file",
                             stats_path], cwd=folder, stderr=subprocess.PIPE)
    conn, _ = server.accept()
    # Nothing is read until pacely has ended: its writes fill the buffers and wait.
    wait_for("bytes waiting", lambda: queued(conn) > 1 << 16)
    proc.send_signal(signal.SIGTERM)
    _, err = proc.communicate(timeout=WAIT_S)
    assert proc.returncode == -signal.SIGTERM, (proc.returncode, err)
    got = read_all(conn)
    server.close()
    with open(stats_path) as f:
        stats = json.loads(f.read())
    (target,) = stats["targets"]
    assert got.endswith(b"\n"), got[-80:]
    assert (target["lines"], target["bytes"]) == (got.count(b"\n"), len(got)), target
    print(f"SIGTERM with a peer reading nothing: the stats file is whole and counts the "
          f"{target['lines']} lines the peer got")


def queued(conn):
    """Bytes waiting in a socket to be read."""
    return int.from_bytes(fcntl.ioctl(conn, termios.FIONREAD, b"\0\0\0\0"), "little")


def main():
    for program in ("socat", "openssl"):
        if not shutil.which(program):
            sys.exit(f"FAILED: {program} is not installed (tools/setup installs it)")
    with tempfile.TemporaryDirectory(prefix="pacely-socat-") as folder:
        with open(os.path.join(folder, "lines.txt"), "w") as f:
            f.write("".join(line + "\n" for line in LINES))
        socat_peers(folder)
        peer_closes_mid_line(folder)
        sigterm_with_a_stuck_peer(folder)
    print("ok")


if __name__ == "__main__":
    main()
