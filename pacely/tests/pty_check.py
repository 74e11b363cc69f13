#!/usr/bin/env python3
"""pacely record --pty under a real terminal: what the command sees, what the recording holds,
and that pacely's own terminal is left as it was on every way out.

Each check runs pacely (or a shell that runs it) on a pseudo-terminal of this script's, as a
terminal emulator would, and reads what reaches that terminal.
Usage: pty_check.py PACELY
"""

import fcntl
import json
import os
import pty
import re
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

PACELY = os.path.abspath(sys.argv[1])
failures = []


def fail(name, text):
    failures.append(f"{name}: {text}")


def set_size(fd, cols, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


class Terminal:
    """A process whose controlling terminal is a new pseudo-terminal of `size`."""

    def __init__(self, args, cwd, size=(80, 24), env=None):
        self.master, slave = pty.openpty()
        set_size(slave, *size)
        self.output = b""
        self.lock = threading.Lock()

        def take_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(args, cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                                        start_new_session=True, preexec_fn=take_terminal,
                                        env=env)
        os.close(slave)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.output += data

    def seen(self):
        with self.lock:
            return self.output

    def wait_for(self, text, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in self.seen():
                return True
            time.sleep(0.02)
        return False

    def wait_for_match(self, pattern, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if re.search(pattern, self.seen()):
                return True
            time.sleep(0.02)
        return False

    def type(self, data):
        os.write(self.master, data)

    def finish(self, timeout=20.0):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = "timed out"
        self.reader.join(2.0)
        os.close(self.master)
        return status


def load(path):
    with open(path, encoding="utf-8") as f:
        lines = [json.loads(line) for line in f]
    return lines[0], lines[1:]


def joined(events, code):
    return "".join(e[2] for e in events if e[1] == code)


def check_streams_apart(tmp):
    """Every standard stream is a terminal, and standard error is still recorded apart."""
    name = "streams apart"
    script = ("import os, sys\n"
              "print([os.isatty(i) for i in (0, 1, 2)], os.get_terminal_size(0))\n"
              "print('to err', file=sys.stderr)\n"
              "print(os.ttyname(0) == os.ttyname(1) != os.ttyname(2))\n")
    cast = os.path.join(tmp, "apart.cast")
    run = subprocess.run([PACELY, "record", "--pty", "--size", "132x43", "-o", cast, "--",
                          sys.executable, "-c", script], capture_output=True, timeout=30)
    header, events = load(cast)
    if (header["width"], header["height"], header.get("pacely_pty")) != (132, 43, "pty"):
        fail(name, f"header {header}")
    want_o = "[True, True, True] os.terminal_size(columns=132, lines=43)\r\nTrue\r\n"
    if joined(events, "o") != want_o or joined(events, "e") != "to err\r\n":
        fail(name, f"events {events}")
    if run.stdout.decode() != want_o or run.stderr.decode() != "to err\r\n":
        fail(name, f"passed on {run.stdout!r} {run.stderr!r}")
    if events[-1] != [events[-1][0], "x", "0"] or run.returncode != 0:
        fail(name, f"status {run.returncode}, last {events[-1]}")


def check_default_size(tmp):
    """Without --size, the terminals take the size of pacely's own."""
    name = "default size"
    cast = os.path.join(tmp, "size.cast")
    term = Terminal([PACELY, "record", "--pty", "-o", cast, "--", "stty", "size"], tmp,
                    size=(100, 30))
    status = term.finish()
    header, events = load(cast)
    if status != 0 or (header["width"], header["height"]) != (100, 30) or joined(
            events, "o") != "30 100\r\n":
        fail(name, f"status {status}, header {header}, events {events}")


def stty_blocks(output):
    return [b for b in output.decode(errors="replace").split("@@") if "speed" in b]


def check_raw_and_restored(tmp):
    """With --stdin pacely's terminal is raw while it records, and as it was after: at a normal
    end, and when a SIGTERM passed on ends the command."""
    name = "raw input"
    cast = os.path.join(tmp, "keys.cast")
    shell = (f"stty -a; echo @@; '{PACELY}' record --pty --stdin -o keys.cast -- "
             f"sh -c 'read line; echo got $line'; echo @@; stty -a; echo @@done")
    term = Terminal(["sh", "-c", shell], tmp)
    # The command's own terminal echoes the keys; pacely's, raw, must not echo them again.
    term.wait_for(b"speed")
    time.sleep(0.5)
    term.type(b"hello\r")
    term.wait_for(b"@@done")
    status = term.finish()
    blocks = stty_blocks(term.seen())
    if status != 0 or len(blocks) != 2 or blocks[0].strip() != blocks[1].strip():
        fail(name, f"status {status}, stty before and after differ: {term.seen()!r}")
    if term.seen().count(b"hello") != 2:  # its echo and "got hello"
        fail(name, f"the keys were echoed twice: {term.seen()!r}")
    _, events = load(cast)
    if "hello\r" not in joined(events, "i") or "got hello\r\n" not in joined(events, "o"):
        fail(name, f"events {events}")

    shell = (f"stty -a; echo @@; '{PACELY}' record --pty --stdin -o term.cast -- sleep 30 "
             f"</dev/tty & sleep 1; kill -TERM $!; wait $!; echo status $?; echo @@; stty -a; "
             f"echo @@done")
    term = Terminal(["sh", "-c", shell], tmp)
    term.wait_for(b"@@done", 20)
    status = term.finish()
    blocks = stty_blocks(term.seen())
    if len(blocks) != 2 or blocks[0].strip() != blocks[1].strip() or b"status 143" not in \
            term.seen():
        fail(name + " (SIGTERM)", f"stty before and after differ: {term.seen()!r}")


def check_killed_while_raw(tmp):
    """pacely killed while its terminal is raw: the shell's next prompt still reads a line."""
    name = "killed while raw"
    env = dict(os.environ, PS1="$ ", TERM="dumb")
    term = Terminal(["bash", "--norc", "--noprofile", "-i"], tmp, env=env)
    term.wait_for(b"$ ")
    term.type(f"'{PACELY}' record --pty --stdin -o killed.cast -- sleep 30 & echo pid=$!; "
              "fg\n".encode())
    if not term.wait_for_match(rb"pid=(\d+)"):
        fail(name, f"no pid: {term.seen()!r}")
        term.process.kill()
        term.finish()
        return
    time.sleep(1.0)
    pid = int(re.search(rb"pid=(\d+)", term.seen()).group(1))
    os.kill(pid, signal.SIGKILL)
    time.sleep(0.5)
    term.type(b"echo ok$((40+2))\n")
    seen = term.wait_for(b"ok42")
    term.type(b"exit\n")
    term.finish()
    if not seen:
        fail(name, f"no answer from the next prompt: {term.seen()!r}")


def check_resize(tmp):
    """pacely's terminal resized: the command's is too, and an "r" event holds the size."""
    name = "resize"
    cast = os.path.join(tmp, "resize.cast")
    script = ("import os, signal, sys\n"
              "signal.signal(signal.SIGWINCH, lambda *a: None)\n"
              "print('ready', flush=True)\n"
              "signal.sigtimedwait([signal.SIGWINCH], 10)\n"
              "s = os.get_terminal_size(0); e = os.get_terminal_size(2)\n"
              "print(s.columns, s.lines, e.columns, e.lines)\n")
    term = Terminal([PACELY, "record", "--pty", "-o", cast, "--", sys.executable, "-c", script],
                    tmp)
    term.wait_for(b"ready")
    time.sleep(0.3)
    set_size(term.master, 100, 40)
    status = term.finish()
    _, events = load(cast)
    resizes = [e[2] for e in events if e[1] == "r"]
    # What the command wrote for the new size comes after the "r" event.
    resized_at = next((i for i, e in enumerate(events) if e[1] == "r"), len(events))
    if status != 0 or resizes != ["100x40"] or "100 40 100 40" not in joined(
            events[resized_at:], "o"):
        fail(name, f"status {status}, events {events}")


def check_faults(tmp):
    name = "faults"
    cast = os.path.join(tmp, "closed.cast")
    # The command closes its terminals and ends later: its status still ends the recording.
    run = subprocess.run([PACELY, "record", "--pty", "-o", cast, "--", "sh", "-c",
                          "echo bye; exec 0<&- 1>&- 2>&-; sleep 0.3; exit 3"],
                         capture_output=True, timeout=30)
    _, events = load(cast)
    if run.returncode != 3 or joined(events, "o") != "bye\r\n" or events[-1][1:] != ["x", "3"]:
        fail(name + " (closed early)", f"status {run.returncode}, events {events}")

    # A daemon keeps the terminal open: the recording ends with the command all the same.
    cast = os.path.join(tmp, "daemon.cast")
    started = time.monotonic()
    run = subprocess.run([PACELY, "record", "--pty", "-o", cast, "--", "sh", "-c",
                          "sleep 20 & echo up"], capture_output=True, timeout=30)
    took = time.monotonic() - started
    _, events = load(cast)
    if run.returncode != 0 or took > 10 or joined(events, "o") != "up\r\n":
        fail(name + " (daemon)", f"status {run.returncode} after {took:.1f} s, events {events}")

    # pacely killed: the command's terminal hangs up, and the command gets SIGHUP.
    marker = os.path.join(tmp, "hup")
    cast = os.path.join(tmp, "hup.cast")
    proc = subprocess.Popen([PACELY, "record", "--pty", "-o", cast, "--", "sh", "-c",
                             f"trap 'echo hup > {marker}; exit 0' HUP; echo waiting; "
                             "while :; do sleep 0.1; done"], stdout=subprocess.PIPE)
    proc.stdout.readline()
    proc.kill()
    proc.wait()
    end = time.monotonic() + 10
    while time.monotonic() < end and not os.path.exists(marker):
        time.sleep(0.05)
    if not os.path.exists(marker):
        fail(name + " (pacely killed)", "the command got no SIGHUP")


def check_prompt_tty(tmp):
    """A password prompt read from /dev/tty, recorded with --pty --stdin, stood in for with
    prompt tty: the caller's keys answer it, unechoed, and standard input is left to the next
    reader; the terminal is as it was after."""
    name = "prompt tty"
    cast = os.path.join(tmp, "password.cast")
    ask = "import getpass; print('ok', getpass.getpass('Password: '))"
    term = Terminal([PACELY, "record", "--pty", "--stdin", "-o", cast, "--", sys.executable, "-c",
                     ask], tmp)
    term.wait_for(b"Password: ")
    time.sleep(0.3)
    term.type(b"hunter2\r")
    status = term.finish()
    _, events = load(cast)
    if status != 0 or joined(events, "i") != "hunter2\r" or "ok hunter2\r\n" not in joined(
            events, "o"):
        fail(name + " (recording)", f"status {status}, events {events}")
        return
    # Without a controlling terminal: one line, and nothing plays.
    run = subprocess.run([PACELY, "--cast", cast, "--interactive", "--prompt", "tty"], cwd=tmp,
                         capture_output=True, start_new_session=True, timeout=30)
    want = (b'Error applying configuration: prompt "tty": no controlling terminal '
            b'(No such device or address)\n')
    if run.returncode != 1 or run.stdout + run.stderr != want:
        fail(name + " (no terminal)", f"status {run.returncode}, {run.stdout + run.stderr!r}")
    with open(os.path.join(tmp, "data.txt"), "w") as f:
        f.write("the caller's data\n")
    for typed, want_status in ((b"hunter2\r", 0), (b"wrong\r", 2)):
        shell = (f"stty -a; echo @@; ('{PACELY}' --cast password.cast --interactive --prompt tty; "
                 f"echo status $?; cat) < data.txt; echo @@; stty -a; echo @@done")
        term = Terminal(["sh", "-c", shell], tmp)
        term.wait_for(b"Password: ")
        time.sleep(0.3)
        term.type(typed)
        term.wait_for(b"@@done")
        term.finish()
        seen = term.seen()
        blocks = stty_blocks(seen)
        if len(blocks) != 2 or blocks[0].strip() != blocks[1].strip():
            fail(f"{name} ({typed!r})", f"stty before and after differ: {seen!r}")
        if f"status {want_status}".encode() not in seen or b"the caller's data" not in seen:
            fail(f"{name} ({typed!r})", f"status or data: {seen!r}")
        if want_status == 0 and seen.count(b"hunter2") != 1:
            fail(f"{name} ({typed!r})", f"echoed: {seen!r}")


def check_resize_turn(tmp):
    """Under --interactive on a terminal, an "r" event is a turn: the playback goes on once
    pacely's terminal has that size, and a turn's timeout holds for it too."""
    name = "resize turn"
    cast = os.path.join(tmp, "turn.cast")
    with open(cast, "w") as f:
        f.write('{"version": 2, "width": 80, "height": 24, "timestamp": 1700000000, '
                '"command": "top", "pacely_pty": "pty"}\n'
                '[0.01, "o", "small\\r\\n"]\n[0.5, "r", "100x40"]\n'
                '[0.6, "o", "big\\r\\n"]\n[0.7, "x", "0"]\n')
    term = Terminal([PACELY, "--cast", cast, "--interactive"], tmp)
    term.wait_for(b"small")
    time.sleep(1.0)
    early = b"big" in term.seen()
    set_size(term.master, 100, 40)
    status = term.finish()
    if early or status != 0 or b"big" not in term.seen():
        fail(name, f"early {early}, status {status}, {term.seen()!r}")
    term = Terminal([PACELY, "--cast", cast, "--interactive", "--input_timeout", "300"], tmp)
    status = term.finish()
    if status != 2 or b"no resize to 100x40 within 300 ms" not in term.seen():
        fail(name + " (timeout)", f"status {status}, {term.seen()!r}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for check in (check_streams_apart, check_default_size, check_raw_and_restored,
                      check_killed_while_raw, check_resize, check_faults, check_prompt_tty, check_resize_turn):
            try:
                check(tmp)
            except Exception as e:  # one check's fault must not hide the others'
                fail(check.__name__, repr(e))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
