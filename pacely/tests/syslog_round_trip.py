#!/usr/bin/env python3
"""pacely sends syslog messages over TCP in octet-counted framing to syslog-ng, run in the
foreground in a temporary folder with its own files, on the configuration docs/targets.md shows
(its port replaced by a free one): the file syslog-ng writes holds every message, in order.
syslog-ng reads that framing only, so a line framed any other way would not arrive. Skipped only
if syslog-ng is installed but can't start here, or is left out because rsyslog is the machine's
logger.

Usage: syslog_round_trip.py PACELY"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIPPED = 77
PACELY = os.path.abspath(sys.argv[1])
DOC = Path(__file__).resolve().parents[2] / "docs" / "targets.md"
LINES = [f"<13>1 2024-05-01T12:00:{n % 60:02d}Z web-{n % 3} shop {n} - - GET /item/{n} 200 caf\u00e9"
         for n in range(500)]
WAIT_S = 30


def documented_config():
    """The syslog-ng configuration of the page's example, its one fenced block of that kind."""
    blocks = re.findall(r"```\n(@version:.*?)```", DOC.read_text(), re.S)
    assert len(blocks) == 1, f"{DOC} should show one syslog-ng configuration"
    return blocks[0]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def main():
    daemon = shutil.which("syslog-ng") or shutil.which("/usr/sbin/syslog-ng")
    if not daemon:
        # tools/setup leaves syslog-ng out where it would replace the machine's rsyslog.
        if shutil.which("rsyslogd") or os.path.exists("/usr/sbin/rsyslogd"):
            print("skipped: rsyslog is this machine's logger, and syslog-ng would replace it")
            sys.exit(SKIPPED)
        sys.exit("FAILED: syslog-ng is not installed (tools/setup installs syslog-ng-core)")
    with tempfile.TemporaryDirectory(prefix="pacely-syslog-") as folder:
        port = free_port()
        config = documented_config()
        assert "port(6514)" in config, config
        with open(os.path.join(folder, "load.conf"), "w") as f:
            f.write(config.replace("port(6514)", f"port({port})"))
        with open(os.path.join(folder, "lines.txt"), "w", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in LINES))
        log = open(os.path.join(folder, "syslog-ng.log"), "w+")
        # Whole paths: syslog-ng puts a relative pid file in its own state folder.
        own = [os.path.join(folder, name) for name in ("load.persist", "load.pid", "load.ctl")]
        proc = subprocess.Popen([daemon, "-F", "--no-caps", "-f", "load.conf", "-R", own[0],
                                 "-p", own[1], "-c", own[2]], cwd=folder, stdout=log,
                                stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + WAIT_S
            while not listening(port):
                if proc.poll() is not None or time.monotonic() > deadline:
                    log.seek(0)
                    print(f"skipped: syslog-ng can't start here: {log.read().strip()}")
                    return SKIPPED
                time.sleep(0.05)
            done = subprocess.run([PACELY, "--out", "lines.txt", "--to",
                                   f"tcp://127.0.0.1:{port}", "--framing", "octet_count"],
                                  cwd=folder, capture_output=True, timeout=WAIT_S * 2)
            assert done.returncode == 0 and done.stdout == b"", done
            received = os.path.join(folder, "received.log")
            deadline = time.monotonic() + WAIT_S
            got = []
            while len(got) < len(LINES) and time.monotonic() < deadline:
                time.sleep(0.05)
                if os.path.exists(received):
                    with open(received, encoding="utf-8") as f:
                        got = f.read().splitlines()
        finally:
            proc.terminate()
            proc.wait(timeout=WAIT_S)
        assert got == LINES, ("syslog-ng wrote", len(got), got[:2])
    print(f"ok: syslog-ng received {len(LINES)} octet-counted messages, each whole")
    return 0


if __name__ == "__main__":
    sys.exit(main())
