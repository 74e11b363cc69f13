#!/usr/bin/env python3
"""Hundreds of connections of one unix-socket target under a small open-files limit: pacely raises
its soft limit as far as the hard one lets and reads its input once for all of them, so that every
connection gets every line, in order, byte for byte; a hard limit below what the connections need
is refused at start-up, nothing sent.

Usage: many_connections_round_trip.py PACELY"""

import os
import resource
import selectors
import socket
import subprocess
import sys
import tempfile
import threading

PACELY = os.path.abspath(sys.argv[1])
# CRLF, multi-byte characters and a last line without its LF, which the readers must give as a
# reader of its own would.
TEXT = "".join(f"line {n:03d} \u00e9\u4e2d\r\n" if n % 7 == 0 else f"line {n:03d} of the load\n"
               for n in range(60)) + "last, no LF"
EXPECTED = TEXT.replace("\r\n", "\n") + "\n"


class Reader:
    """Accepts up to `count` connections on a unix socket and keeps what each one sent."""

    def __init__(self, path, count):
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(count)
        self.server.setblocking(False)
        self.count = count
        self.received = {}
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        sel = selectors.DefaultSelector()
        sel.register(self.server, selectors.EVENT_READ)
        accepted = open_now = 0
        while not self.done.is_set() and (accepted < self.count or open_now > 0):
            for key, _ in sel.select(timeout=0.2):
                if key.fileobj is self.server:
                    try:
                        conn, _ = self.server.accept()
                    except BlockingIOError:
                        continue
                    conn.setblocking(False)
                    # Numbered in accept order: a descriptor closed is soon another's.
                    self.received[accepted] = bytearray()
                    sel.register(conn, selectors.EVENT_READ, accepted)
                    accepted += 1
                    open_now += 1
                    continue
                chunk = key.fileobj.recv(65536)
                if chunk:
                    self.received[key.data].extend(chunk)
                else:
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
                    open_now -= 1
        self.server.close()

    def finish(self):
        self.thread.join(timeout=60)
        self.done.set()
        self.thread.join()
        return list(self.received.values())


def limited(soft, hard):
    def apply():
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    return apply


def run_case(folder, name, text, connections, soft, hard, pacing):
    path = os.path.join(folder, f"{name}.sock")
    lines = os.path.join(folder, f"{name}.txt")
    with open(lines, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    reader = Reader(path, connections)
    done = subprocess.run([PACELY, "--out", lines, "--to", f"unix:{path}", "--connections",
                           str(connections)] + pacing,
                          capture_output=True, timeout=120, preexec_fn=limited(soft, hard))
    if done.returncode != 0:
        reader.done.set()
    return done, reader.finish()


def main():
    with tempfile.TemporaryDirectory() as folder:
        # Sockets and inputs of 300 connections would take 600 descriptors; the hard limit is
        # 450 and the soft one 64 to begin with.
        for i, pacing in enumerate((["--rate", "30000"], ["--delay_min", "0", "--delay_max", "0"])):
            done, got = run_case(folder, f"small{i}", TEXT, 300, 64, 450, pacing)
            assert done.returncode == 0, (pacing, done.returncode, done.stderr[-400:])
            assert done.stdout == b"", done.stdout[:80]
            assert len(got) == 300, (pacing, len(got))
            wrong = [g for g in got if g.decode("utf-8") != EXPECTED]
            assert not wrong, (pacing, len(wrong), bytes(wrong[0][:200]))

        # Larger than one block of whole lines: the blocks of a shared input are cut at its size.
        big = "".join(f"{n:07d}\n" for n in range(20000))
        done, got = run_case(folder, "big", big, 20, 64, 450, ["--delay_min", "0", "--delay_max", "0"])
        assert done.returncode == 0, done.stderr[-400:]
        assert len(got) == 20 and all(g.decode() == big for g in got), len(got)

        # A hard limit below the sockets is refused before anything is sent.
        done, got = run_case(folder, "refused", TEXT, 300, 64, 200, ["--rate", "30000"])
        # Start-up errors go where every start-up error goes.
        said = (done.stdout + done.stderr).decode().strip()
        assert done.returncode == 1, (done.returncode, said)
        assert said == ("Error applying configuration: connections 300 needs 364 open files; "
                        "the limit is 200"), said
        assert got == [], len(got)
    print("ok: 300 connections under a limit of 64, each every line; a hard limit too low refused")


if __name__ == "__main__":
    main()
