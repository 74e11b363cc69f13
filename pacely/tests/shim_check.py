#!/usr/bin/env python3
"""Stands pacely in for real commands: git in a scratch repository, date, ls and python3 are
recorded through their shims in record mode, then a script calling them through PATH is answered
in replay mode, and the library's checks are run on what happened.

Usage: shim_check.py PACELY"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

# A slow machine may be late by this much, never early.
LATE_SLACK_MS = 2000

# Every call has an answer that changes from one real run to the next (the clock, a fresh
# timestamp), so a replay that ran the real command instead shows.
SCRIPT = r"""
git status --short; echo "status $?"
git log --format=%s; echo "status $?"
git rev-parse --verify no-such-branch; echo "status $?"
date +%s%N; echo "status $?"
date +%s%N; echo "status $?"
date +%s%N; echo "status $?"
ls -1 files; echo "status $?"
python3 -c 'import sys, time; print(time.time_ns()); sys.stderr.write("to stderr\n"); sys.exit(3)'
echo "status $?"
python3 -c 'import sys; print("two words:", sys.argv[1])' "a b"; echo "status $?"
"""


class Check:
    def __init__(self, pacely, tmp):
        self.pacely, self.tmp = pacely, tmp
        self.lib, self.bin = tmp / "lib", tmp / "bin"
        self.repo = tmp / "repo"
        self.failures = []
        # The real commands come after the shims: python3 from the Python running this check.
        self.path = os.pathsep.join([str(self.bin), str(Path(sys.executable).parent),
                                     os.environ.get("PATH", "")])

    def fail(self, text):
        self.failures.append(text)
        print("FAIL: " + text, file=sys.stderr)

    def expect(self, what, got, want):
        if got != want:
            self.fail(f"{what}: got {got!r}, want {want!r}")

    def env(self, mode=None, lib=None):
        env = dict(os.environ, PATH=self.path, PACELY_LIBRARY=str(lib or self.lib),
                   LC_ALL="C.UTF-8")
        env.pop("PACELY_MODE", None)
        if mode:
            env["PACELY_MODE"] = mode
        return env

    def run(self, args, mode=None, lib=None, **kw):
        # Without input of its own a call reads the null device, whatever this check was given.
        if "input" not in kw:
            kw["stdin"] = subprocess.DEVNULL
        return subprocess.run(args, cwd=self.repo, env=self.env(mode, lib), capture_output=True,
                              timeout=120, **kw)

    def pacely_cmd(self, *args):
        return subprocess.run([self.pacely, *args], capture_output=True, timeout=60)

    def setup(self):
        self.repo.mkdir()
        (self.repo / "files").mkdir()
        for name in ("b.txt", "a.txt"):
            (self.repo / "files" / name).write_text(name)
        git = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@e", GIT_COMMITTER_NAME="t",
                   GIT_COMMITTER_EMAIL="t@e")
        for cmd in (["git", "init", "-q"], ["git", "add", "files"],
                    ["git", "commit", "-q", "-m", "first commit"], ["git", "tag", "v1"],
                    ["git", "tag", "v2"]):
            subprocess.run(cmd, cwd=self.repo, env=git, check=True)
        (self.repo / "untracked.txt").write_text("x")
        made = self.pacely_cmd("shim", "--library", str(self.lib), "--bin", str(self.bin),
                               "git", "date", "ls", "python3", "bc", "nosuchcommand")
        self.expect("pacely shim status", made.returncode, 0)
        # bc holds conversations; made again with --stdin, it is marked so.
        talks = self.pacely_cmd("shim", "--library", str(self.lib), "--bin", str(self.bin),
                                "--stdin", "bc")
        self.expect("pacely shim --stdin", (talks.returncode, talks.stdout), (0, made.stdout))
        self.expect("pacely shim lines", made.stdout.decode(),
                    f"export PATH='{self.bin}'\":$PATH\"\nexport PACELY_LIBRARY='{self.lib}'\n")
        for name in ("git", "date", "ls", "python3", "bc"):
            if not (self.bin / name).is_symlink():
                self.fail(f"bin/{name} is not a symbolic link")
        # The lines work as a shell reads them.
        shell = subprocess.run(["sh", "-c", made.stdout.decode() + 'echo "$PACELY_LIBRARY"; '
                                "command -v git"], capture_output=True, text=True)
        self.expect("the lines in sh", shell.stdout, f"{self.lib}\n{self.bin}/git\n")

    def script(self, mode=None):
        return self.run(["sh", "-c", SCRIPT], mode)

    def record_then_replay(self):
        recorded = self.script("record")
        out = recorded.stdout.decode()
        for want in ("?? untracked.txt\nstatus 0\n", "first commit\nstatus 0\n", "status 128\n",
                     "a.txt\nb.txt\nstatus 0\n", "status 3\n", "two words: a b\nstatus 0\n"):
            if want not in out:
                self.fail(f"the recording run's output lacks {want!r}: {out!r}")
        names = sorted(p.name for p in self.lib.glob("*.cast"))
        self.expect("recordings made", len(names), 9)
        header = json.loads((self.lib / "python3-000009.cast").read_text().splitlines()[0])
        self.expect("header args", header.get("pacely_args"),
                    ["-c", 'import sys; print("two words:", sys.argv[1])', "a b"])
        self.expect("header command", header.get("pacely_command"), "python3")

        self.expect("reset", self.pacely_cmd("shim", "--reset", "--library", str(self.lib))
                    .returncode, 0)
        # Now the real git would see another repository: a replay must not look.
        (self.repo / "untracked.txt").unlink()
        replayed = self.script()
        self.expect("replayed stdout", replayed.stdout.decode(), out)
        self.expect("replayed stderr", replayed.stderr.decode(), recorded.stderr.decode())
        dates = [line for line in out.splitlines() if line.isdigit()]
        if len(set(dates)) != len(dates) or len(dates) != 4:
            self.fail(f"the repeated calls did not each get their own recording: {dates}")

        clean = self.pacely_cmd("verify", "--library", str(self.lib))
        self.expect("verify after a full replay", (clean.returncode, clean.stdout.decode()),
                    (0, "every recording was used and every call found one\n"))
        # After the last recording, the last answers again.
        again = self.run(["date", "+%s%N"])
        self.expect("a fourth date", again.stdout.decode(), dates[2] + "\n")

    def unmarked_input_is_the_callers(self):
        """A call of a name not marked --stdin leaves the caller's input to the real command: a
        loop reading its lines between calls gets every one."""
        loop = 'printf "v1\\nv2\\nHEAD\\n" | while read ref; do git rev-parse --short "$ref"; done'
        head = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=self.repo,
                              capture_output=True).stdout
        before = set(self.lib.glob("git-*.cast"))
        out = self.run(["sh", "-c", loop], "record")
        self.expect("the loop in record mode", out.stdout, head * 3)
        made = sorted(set(self.lib.glob("git-*.cast")) - before)
        self.expect("a recording a call", len(made), 3)
        for path in made:
            if '"i"' in path.read_text():
                self.fail(f"{path.name} holds input: {path.read_text()!r}")
        for path in made:
            path.unlink()

    def nested_stand_ins(self):
        """A copy of pacely later on PATH, or a wrapper there that starts the shim again, runs
        inside a call being recorded: the call is recorded once, and nothing loops."""
        head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=self.repo,
                              capture_output=True).stdout
        copy, wrap = self.tmp / "copy", self.tmp / "wrap"
        copy.mkdir()
        wrap.mkdir()
        shutil.copy2(self.pacely, copy / "git")
        (wrap / "git").write_text(f'#!/bin/sh\nexec "{self.bin / "git"}" "$@"\n')
        (wrap / "git").chmod(0o755)
        for folder in (copy, wrap):
            before = set(self.lib.glob("git-*.cast"))
            env = self.env("record")
            env["PATH"] = os.pathsep.join([str(self.bin), str(folder), self.path])
            try:
                out = subprocess.run(["git", "rev-parse", "HEAD"], cwd=self.repo, env=env,
                                     capture_output=True, timeout=20, stdin=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                self.fail(f"a stand-in under {folder.name} loops")
                continue
            self.expect(f"the real git under {folder.name}", (out.returncode, out.stdout,
                                                              out.stderr), (0, head, b""))
            made = sorted(set(self.lib.glob("git-*.cast")) - before)
            self.expect(f"recordings of one call under {folder.name}", len(made), 1)
            for path in made:
                path.unlink()

    def timing(self):
        code = "import time; print('a', flush=True); time.sleep(0.4); print('b')"
        self.run(["python3", "-c", code], "record")
        start = time.monotonic()
        proc = subprocess.Popen(["python3", "-c", code], cwd=self.repo, env=self.env(),
                                stdout=subprocess.PIPE)
        first = proc.stdout.readline()
        first_ms = (time.monotonic() - start) * 1000
        second = proc.stdout.readline()
        second_ms = (time.monotonic() - start) * 1000
        proc.wait(timeout=30)
        self.expect("timed lines", (first, second), (b"a\n", b"b\n"))
        if not (second_ms - first_ms >= 300 and second_ms < 400 + LATE_SLACK_MS):
            self.fail(f"the second line came {second_ms - first_ms:.0f} ms after the first, "
                      "recorded 400 ms apart")

    def miss_and_verify(self):
        self.pacely_cmd("shim", "--reset", "--library", str(self.lib))
        self.run(["git", "status", "--short"])
        miss = self.run(["git", "status", "--short", "--branch"])
        self.expect("miss status", miss.returncode, 127)
        self.expect("miss line", miss.stderr.decode(),
                    f'pacely: no recording of "git status --short --branch" in "{self.lib}"; '
                    'nearest: "git status --short" (differs at argument 3)\n')
        self.expect("miss stdout", miss.stdout, b"")
        text = self.pacely_cmd("verify", "--library", str(self.lib))
        self.expect("verify status with unused and missed", text.returncode, 1)
        lines = text.stdout.decode().splitlines()
        if "unused: date-000004.cast: date +%s%N" not in lines:
            self.fail(f"verify does not list an unused date: {lines}")
        if "unused: git-000001.cast: git status --short" in lines:
            self.fail(f"verify lists a used recording: {lines}")
        if lines[-1] != "missed: git status --short --branch":
            self.fail(f"verify does not end with the missed call: {lines}")
        as_json = json.loads(self.pacely_cmd("verify", "--library", str(self.lib), "--json").stdout)
        self.expect("verify --json missed", as_json["missed"],
                    [{"command": "git", "args": ["status", "--short", "--branch"]}])
        if {"file": "git-000002.cast", "command": "git", "args": ["log", "--format=%s"]} \
                not in as_json["unused"]:
            self.fail(f"verify --json lacks the unused git log: {as_json['unused']}")

    def new_mode(self):
        self.pacely_cmd("shim", "--reset", "--library", str(self.lib))
        before = len(list(self.lib.glob("*.cast")))
        old = self.run(["date", "+%s%N"], "new")
        first_date = (self.lib / "date-000004.cast").read_text()
        if json.dumps(old.stdout.decode()) not in first_date:
            self.fail("new mode did not replay the recording it has")
        fresh = self.run(["git", "rev-parse", "HEAD"], "new")
        head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=self.repo, capture_output=True)
        self.expect("new mode runs a new call for real", fresh.stdout, head.stdout)
        self.expect("new mode adds one recording", len(list(self.lib.glob("*.cast"))), before + 1)
        again = self.run(["git", "rev-parse", "HEAD"])
        self.expect("the new recording answers in replay", again.stdout, head.stdout)
        missing = self.run(["nosuchcommand", "x"], "new")
        self.expect("no real command", (missing.returncode, missing.stderr.decode()),
                    (127, f'pacely: no recording of "nosuchcommand x" in "{self.lib}", and no '
                          '"nosuchcommand" on PATH after the shim\'s own folder to record\n'))

    def redaction(self):
        code = 'import sys; print("token", sys.argv[1], "ok")'
        # The shims are first on PATH: the recorder must still find the real python3.
        rec = subprocess.run([self.pacely, "record", "--library", str(self.lib), "--redact",
                              "tok_[a-z0-9]+", "--", "python3", "-c", code, "tok_abc123"],
                             cwd=self.repo, env=self.env(), capture_output=True)
        self.expect("record --redact passes the real output on", rec.stdout,
                    b"token tok_abc123 ok\n")
        newest = max(self.lib.glob("python3-*.cast"))
        text = newest.read_text()
        if "tok_abc123" in text:
            self.fail(f"the token is in the recording: {text!r}")
        header = json.loads(text.splitlines()[0])
        self.expect("redacted args", header["pacely_args"], ["-c", code, "<REDACTED>"])
        self.expect("stored patterns", header["pacely_redact"], ["tok_[a-z0-9]+"])
        # Another token in the call still finds the recording.
        live = self.run(["python3", "-c", code, "tok_zzz999"])
        self.expect("a redacted call", (live.returncode, live.stdout),
                    (0, b"token <REDACTED> ok\n"))

    def conversation(self):
        """A call whose input comes through a pipe is recorded as a conversation and answered as
        one, its input redacted as the recording's was."""
        talk = b"2+2\n3*3\n"
        rec = self.run(["bc", "-q"], "record", input=talk)
        self.expect("bc recorded", (rec.returncode, rec.stdout), (0, b"4\n9\n"))
        events = [json.loads(line) for line in max(self.lib.glob("bc-*.cast")).read_text()
                  .splitlines()[1:]]
        self.expect("the input recorded", "".join(e[2] for e in events if e[1] == "i"),
                    talk.decode())
        replayed = self.run(["bc", "-q"], input=talk)
        self.expect("bc answered", (replayed.returncode, replayed.stdout), (0, b"4\n9\n"))
        wrong = self.run(["bc", "-q"], input=b"2+3\n3*3\n")
        self.expect("bc told something else", wrong.returncode, 2)
        if b"turn 1" not in wrong.stderr or b"expected" not in wrong.stderr:
            self.fail(f"the mismatch report: {wrong.stderr!r}")
        self.pacely_cmd("shim", "--reset", "--library", str(self.lib))
        self.expect("bc answered after the reset", self.run(["bc", "-q"], input=talk).returncode, 0)
        ended = self.run(["bc", "-q"], input=b"2+2\n")
        self.expect("bc's input ended early", ended.returncode, 2)
        verify = self.pacely_cmd("verify", "--library", str(self.lib), "--json")
        self.expect("verify after a conversation that matched no turn",
                    (verify.returncode, json.loads(verify.stdout)["missed"]),
                    (1, [{"command": "bc", "args": ["-q"]}]))
        # In new mode such a call is recorded anew: the real bc answers the whole conversation,
        # and the caller gets only what the playback had not written.
        self.pacely_cmd("shim", "--reset", "--library", str(self.lib))
        before = set(self.lib.glob("bc-*.cast"))
        fresh = self.run(["bc", "-q"], "new", input=b"2+2\n5*5\n")
        self.expect("new mode records a conversation that matched no turn",
                    (fresh.returncode, fresh.stdout, fresh.stderr), (0, b"4\n25\n", b""))
        made = sorted(set(self.lib.glob("bc-*.cast")) - before)
        self.expect("one new bc recording", len(made), 1)
        if made:
            events = [json.loads(line) for line in made[0].read_text().splitlines()[1:]]
            self.expect("its input", "".join(e[2] for e in events if e[1] == "i"), "2+2\n5*5\n")
            self.expect("its output", "".join(e[2] for e in events if e[1] == "o"), "4\n25\n")
        again = self.run(["bc", "-q"], input=b"2+2\n5*5\n")
        self.expect("the new recording answers", (again.returncode, again.stdout), (0, b"4\n25\n"))
        missed = json.loads(self.pacely_cmd("verify", "--library", str(self.lib), "--json")
                            .stdout)["missed"]
        self.expect("no miss after new mode recorded it", missed, [])

        code = 'import sys; print("read", sys.stdin.readline()[:3])'
        rec = subprocess.run([self.pacely, "record", "--library", str(self.lib), "--stdin",
                              "--redact", "tok[0-9]+", "--", "python3", "-c", code],
                             cwd=self.repo, env=self.env(), capture_output=True,
                             input=b"tok123\n")
        self.expect("a secret input recorded", rec.stdout, b"read tok\n")
        if "tok123" in max(self.lib.glob("python3-*.cast")).read_text():
            self.fail("the secret input is in the recording")
        other = self.run(["python3", "-c", code], input=b"tok987\n")
        self.expect("another token answered", (other.returncode, other.stdout, other.stderr),
                    (0, b"read tok\n", b""))

    def patterns(self):
        (self.repo / "one").mkdir()
        (self.repo / "one" / "x.txt").write_text("")
        (self.repo / "two").mkdir()
        self.run(["ls", "-1", "one"], "record")
        self.run(["ls", "-1", "files"], "record")
        by_pattern = max(self.lib.glob("ls-*.cast"))
        exact_first = sorted(self.lib.glob("ls-*.cast"))[-2]
        # Edited by hand: the arguments become patterns.
        lines = exact_first.read_text().splitlines(keepends=True)
        header = json.loads(lines[0])
        del header["pacely_args"]
        header["pacely_arg_patterns"] = ["-1", "*"]
        exact_first.write_text(json.dumps(header) + "\n" + "".join(lines[1:]))
        self.expect("a pattern answers another directory", self.run(["ls", "-1", "two"]).stdout,
                    b"x.txt\n")
        self.expect("the exact recording wins", self.run(["ls", "-1", "files"]).stdout,
                    b"a.txt\nb.txt\n")
        del by_pattern
        self.expect("a pattern list of two arguments refuses three",
                    self.run(["ls", "-1", "two", "three"]).returncode, 127)

    def concurrent(self):
        lib = self.tmp / "lib100"
        lib.mkdir()
        for _ in range(100):
            self.run(["date", "+%s%N"], "record", lib=lib)
        self.pacely_cmd("shim", "--reset", "--library", str(lib))
        recorded = set()
        for path in lib.glob("*.cast"):
            recorded.add(json.loads(path.read_text().splitlines()[1])[2])
        self.expect("100 recordings of different answers", len(recorded), 100)
        env = self.env(lib=lib)
        procs = [subprocess.Popen([str(self.bin / "date"), "+%s%N"], env=env,
                                  stdout=subprocess.PIPE) for _ in range(100)]
        answers = [p.communicate(timeout=120)[0].decode() for p in procs]
        self.expect("each recording answered once", sorted(answers), sorted(recorded))
        state = json.loads((lib / ".pacely" / "state.json").read_text())
        self.expect("the count", state["calls"], {'["date","+%s%N"]': 100})

    def example(self):
        """examples/calls answers examples/release_notes.sh without a repository."""
        examples = Path(__file__).resolve().parents[2] / "examples"
        lib = self.tmp / "example-calls"
        shutil.copytree(examples / "calls", lib)
        empty = self.tmp / "not-a-repo"
        empty.mkdir()
        out = subprocess.run(["sh", str(examples / "release_notes.sh")], cwd=empty,
                             env=self.env(lib=lib), capture_output=True, text=True)
        self.expect("the example", (out.returncode, out.stdout.splitlines()[:2], out.stderr),
                    (0, ["Release notes for main", "c9100f3 Fix the exit status on SIGPIPE"], ""))
        verify = self.pacely_cmd("verify", "--library", str(lib))
        self.expect("the example verifies", verify.returncode, 0)

    def damaged_state(self):
        """A count that is no whole number of calls counts as 0, is said once, and the state is
        written anew whole."""
        self.pacely_cmd("shim", "--reset", "--library", str(self.lib))
        state = self.lib / ".pacely" / "state.json"
        state.write_text(json.dumps({"calls": {'["date","+%s%N"]': -2, '["ls"]': "x"},
                                     "used": [], "missed": []}))
        first = self.run(["date", "+%s%N"])
        second = self.run(["date", "+%s%N"])
        self.expect("a damaged state's call", first.returncode, 0)
        self.expect("said once", (first.stderr.count(b"not a whole number"), second.stderr),
                    (1, b""))
        calls = json.loads(state.read_text())["calls"]
        self.expect("the state written anew", calls, {'["date","+%s%N"]': 2, '["ls"]': 0})

    def no_real_command_in_record_mode(self):
        out = self.run(["nosuchcommand"], "record")
        self.expect("record mode with no real command", out.returncode, 127)


def main():
    pacely = str(Path(sys.argv[1]).resolve())
    with tempfile.TemporaryDirectory() as tmp:
        check = Check(pacely, Path(tmp))
        check.setup()
        for step in (check.record_then_replay, check.unmarked_input_is_the_callers,
                     check.nested_stand_ins, check.timing, check.miss_and_verify,
                     check.new_mode, check.redaction, check.conversation, check.patterns,
                     check.concurrent,
                     check.example, check.damaged_state, check.no_real_command_in_record_mode):
            step()
    if check.failures:
        print(f"{len(check.failures)} failures", file=sys.stderr)
        return 1
    print("stand-ins answer as their commands did")
    return 0


if __name__ == "__main__":
    sys.exit(main())
