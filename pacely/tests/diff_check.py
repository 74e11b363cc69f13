#!/usr/bin/env python3
"""Re-runs recordings with `pacely diff`: same and differing runs of small shell programs and a
bc conversation, --update keeping what a person edited, the recordings that can't be re-run, and
the bad inputs, where nothing may be rewritten.

Usage: diff_check.py PACELY"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

PROG = """#!/bin/sh
cat out.txt
[ -f err.txt ] && cat err.txt >&2
[ -f sig.txt ] && kill -9 $$
exit "$(cat code.txt)"
"""


class Check:
    def __init__(self, pacely, tmp):
        self.pacely, self.tmp = pacely, tmp
        self.lib = tmp / "lib"
        self.work = tmp / "work"
        self.failures = []

    def fail(self, text):
        self.failures.append(text)
        print("FAIL: " + text, file=sys.stderr)

    def expect(self, what, got, want):
        if got != want:
            self.fail(f"{what}: got {got!r}, want {want!r}")

    def pacely_run(self, *args, stdin=None):
        return subprocess.run([self.pacely, *args], cwd=self.work, capture_output=True,
                              text=True, timeout=60, input=stdin)

    def diff(self, *args):
        return self.pacely_run("diff", "--cwd", str(self.work), *args)

    def state(self, out, code="0", err=None):
        (self.work / "out.txt").write_text(out)
        (self.work / "code.txt").write_text(code)
        if err is None:
            (self.work / "err.txt").unlink(missing_ok=True)
        else:
            (self.work / "err.txt").write_text(err)

    def record(self, *command, redact=()):
        extra = [w for r in redact for w in ("--redact", r)]
        made = self.pacely_run("record", "--quiet", "--library", str(self.lib), *extra, "--",
                               *command)
        self.expect(f"recording {command}", made.returncode, 0)
        return self.newest()

    def newest(self):
        # Numbered across the library's commands: the highest number is the last one made.
        return max(self.lib.glob("*-*.cast"), key=lambda p: int(p.stem.rsplit("-", 1)[1]))

    def setup(self):
        self.work.mkdir()
        (self.work / "prog.sh").write_text(PROG)
        (self.work / "prog.sh").chmod(0o755)
        (self.work / "fixed").mkdir()
        for name in ("b", "a", "c"):
            (self.work / "fixed" / name).write_text(name)
        (self.work / "lines.txt").write_text("pear\napple\nfig\n")

    def same_then_differs(self):
        self.state("one\ntwo\nthree\n")
        rec = self.record("sh", "prog.sh")
        got = self.diff(str(rec))
        self.expect("an unchanged run", (got.returncode, got.stdout), (0, f"{rec}: same\n"))
        table = [
            ("text", dict(out="one\n2\nthree\n"), ["-two", "+2"]),
            ("stderr", dict(out="one\ntwo\nthree\n", err="oops\n"), ["stderr (fresh)", "+oops"]),
            ("status", dict(out="one\ntwo\nthree\n", code="3"),
             ["end: status 0 recorded, status 3 fresh"]),
        ]
        for name, state, lines in table:
            self.state(**state)
            got = self.diff(str(rec))
            self.expect(f"{name}: status", got.returncode, 1)
            self.expect(f"{name}: first line", got.stdout.splitlines()[:1], [f"{rec}: differs"])
            for line in lines:
                if line not in got.stdout:
                    self.fail(f"{name}: {line!r} not in {got.stdout!r}")
        self.state("one\ntwo\nthree\n")
        (self.work / "sig.txt").write_text("")
        got = self.diff("--json", str(rec))
        (self.work / "sig.txt").unlink()
        report = json.loads(got.stdout)
        self.expect("signal", (got.returncode, report["result"], report.get("end")),
                    (1, "differs", {"recorded": "status 0", "fresh": "signal 9"}))

    def update(self):
        self.state("v1 id=111\nstay\n")
        rec = self.record("sh", "prog.sh")
        lines = rec.read_text().splitlines()
        header = json.loads(lines[0])
        header.update(idle_time_limit=2, note="kept by hand")
        # An id kept on purpose: the ignored span keeps it.
        body = "\n".join(lines[1:]).replace("id=111", "id=KEEP")
        rec.write_text(json.dumps(header) + "\n" + body + "\n")
        before = rec.read_bytes()
        self.state("v2 id=222\nstay\n")
        dry = self.diff("--update", "--dry-run", "--ignore", "id=[A-Z0-9]+", str(rec))
        self.expect("dry run", (dry.returncode, f"would rewrite {rec}" in dry.stdout), (1, True))
        self.expect("dry run leaves the file", rec.read_bytes(), before)
        done = self.diff("--update", "--ignore", "id=[A-Z0-9]+", str(rec))
        self.expect("update", (done.returncode, f"rewrote {rec}" in done.stdout), (0, True))
        new_lines = rec.read_text().splitlines()
        new_header = json.loads(new_lines[0])
        for key in ("idle_time_limit", "note", "pacely_command", "pacely_args"):
            self.expect(f"updated header {key}", new_header.get(key), header.get(key))
        self.expect("updated output", json.loads(new_lines[1])[2], "v2 id=KEEP\nstay\n")
        self.expect("no file left beside", sorted(p.name for p in self.lib.iterdir()
                                                  if p.name.startswith(".") and p.is_file()), [])
        again = self.diff(str(rec))
        self.expect("after the update", again.returncode, 1)
        masked = self.diff("--ignore", "id=[A-Z0-9]+", str(rec))
        self.expect("after the update, masked", masked.stdout, f"{rec}: same\n")

    def identical_runs_change_no_byte(self):
        recs = [self.record("ls", "fixed"), self.record("sort", "lines.txt")]
        bc = shutil.which("bc")
        if bc:
            made = self.pacely_run("record", "--quiet", "--stdin", "--library", str(self.lib),
                                   "--", "bc", "-q", stdin="2+2\nscale=2; 22/7\n")
            self.expect("bc recorded", made.returncode, 0)
            recs.append(self.newest())
        before = [r.read_bytes() for r in recs]
        for attempt in range(5):
            got = self.diff("--update", *map(str, recs))
            self.expect(f"identical run {attempt}", (got.returncode, got.stdout),
                        (0, "".join(f"{r}: same\n" for r in recs)))
        self.expect("identical runs leave every byte", [r.read_bytes() for r in recs], before)
        if bc:
            lines = recs[-1].read_text().splitlines()
            for i, line in enumerate(lines[1:], 1):
                event = json.loads(line)
                if event[1] == "o":
                    event[2] = event[2].replace("4", "5", 1)
                    lines[i] = json.dumps(event)
                    break
            recs[-1].write_text("\n".join(lines) + "\n")
            got = self.diff(str(recs[-1]))
            self.expect("bc turn", "turn 1: the answer differs" in got.stdout, True)

    def cannot_rerun(self):
        secret = self.record("echo", "token", "s3cr3t", redact=["s3cr3t"])
        got = self.diff(str(secret))
        self.expect("redacted", (got.returncode, got.stdout),
                    (0, f"{secret}: cannot re-run: redacted arguments\n"))
        got = self.diff("--arg", "s3cr3t", str(secret))
        self.expect("redacted, given", (got.returncode, got.stdout), (0, f"{secret}: same\n"))
        # A value the recording's patterns don't match is still kept out of the diff and the file.
        got = self.diff("--arg", "hunter2", str(secret))
        self.expect("redacted, another value", (got.returncode, got.stdout),
                    (0, f"{secret}: same\n"))
        self.state("changed\n")
        shown = self.record("sh", "-c", 'echo "$1"; cat out.txt', "sh", "s3cr3t",
                            redact=["s3cr3t"])
        self.state("changed again\n")
        got = self.diff("--update", "--arg", "hunter2", str(shown))
        self.expect("redacted, rewritten", (got.returncode, "hunter2" in got.stdout), (0, False))
        self.expect("the value is not in the file", "hunter2" in shown.read_text(), False)
        self.expect("the rewrite", "changed again" in shown.read_text(), True)

        hand = self.lib / "hand.cast"
        hand.write_text('{"version": 2, "pacely_command": "echo", "pacely_arg_patterns": ["*"]}\n'
                        '[0.1, "o", "x\\n"]\n[0.2, "x", "0"]\n')
        got = self.diff(str(hand))
        self.expect("hand-made", (got.returncode, got.stdout),
                    (0, f"{hand}: cannot re-run: hand-made patterns\n"))
        kept = self.lib / "kept.cast"
        kept.write_text('{"version": 2, "pacely_command": "echo", "pacely_args": ["x"], '
                        '"pacely_arg_patterns": ["*"]}\n[0.1, "o", "x\\n"]\n[0.2, "x", "0"]\n')
        got = self.diff(str(kept))
        self.expect("patterns with the call kept", got.stdout, f"{kept}: same\n")
        hand.unlink()
        kept.unlink()

    def bad_input(self):
        gone = self.tmp / "gone.cast"
        gone.write_text('{"version": 2, "pacely_command": "no-such-cmd-pacely", '
                        '"pacely_args": []}\n[0.1, "x", "0"]\n')
        nocmd = self.tmp / "nocmd.cast"
        nocmd.write_text('{"version": 2}\n[0.1, "x", "0"]\n')
        junk = self.tmp / "junk.cast"
        junk.write_text("not json\n")
        self.state("first\n")
        rec = self.record("sh", "prog.sh")
        self.state("second\n")
        before = rec.read_bytes()
        got = self.diff("--update", str(rec), str(gone), str(nocmd), str(junk))
        self.expect("bad ones: status", got.returncode, 2)
        self.expect("bad ones: lines", got.stdout.splitlines(), [
            f"{rec}: differs", "--- " + str(rec) + " stdout (recorded)",
            "+++ " + str(rec) + " stdout (fresh)", "@@ -1 +1 @@", "-first", "+second",
            f"not rewritten {rec}",
            f"{gone}: cannot re-run: not found",
            f"{nocmd}: cannot re-run: no command",
            f"{junk}: cannot re-run: not a recording (\"{junk}\":1: not JSON: syntax error)"])
        self.expect("bad ones: message", got.stderr,
                    "pacely diff: nothing rewritten: a recording could not run\n")
        got = self.diff("--update", str(gone))
        self.expect("nothing to rewrite: no message", (got.returncode, got.stderr), (2, ""))
        self.expect("nothing rewritten", rec.read_bytes(), before)
        (self.tmp / "empty").mkdir()
        cases = [
            (["--library", str(self.tmp / "empty")],
             f'pacely diff: "{self.tmp / "empty"}" is not a library of recordings\n'),
            (["--timing", "fast", str(rec)],
             'pacely diff: --timing "fast" is not a percentage\n'),
            (["--ignore", "(", str(rec)], 'pacely diff: --ignore "(" is not a regular'),
        ]
        for args, message in cases:
            got = self.diff(*args)
            self.expect(f"{args}: status", got.returncode, 2)
            if not got.stderr.startswith(message):
                self.fail(f"{args}: {got.stderr!r} does not start {message!r}")
        self.expect("bad input rewrote nothing", rec.read_bytes(), before)

    def check_mode(self):
        lib, bin_dir, real = self.tmp / "checklib", self.tmp / "bin", self.tmp / "real"
        real.mkdir()
        tool = real / "tool"
        tool.write_text('#!/bin/sh\ncat "$1"\n')
        tool.chmod(0o755)
        made = self.pacely_run("shim", "--library", str(lib), "--bin", str(bin_dir), "tool")
        self.expect("shim", made.returncode, 0)
        env = dict(os.environ, PATH=f"{bin_dir}:{real}:{os.environ.get('PATH', '')}",
                   PACELY_LIBRARY=str(lib))
        data = self.work / "data.txt"
        # Long lines, longer than a pipe's atomic write, so that a torn append would show.
        data.write_text("".join(f"line {i} " + "x" * 200 + "\n" for i in range(400)))

        def call(mode):
            return subprocess.run(["tool", str(data)], env=dict(env, PACELY_MODE=mode),
                                  capture_output=True, text=True, timeout=120,
                                  stdin=subprocess.DEVNULL)

        recorded = call("record")
        self.expect("check: recorded", recorded.returncode, 0)
        same = call("check")
        self.expect("check: an unchanged call", (same.returncode, same.stdout),
                    (0, recorded.stdout))
        self.expect("check: no drift yet", (lib / ".pacely" / "drift.jsonl").exists(), False)
        # Every line changes, so that each drift line is far longer than one write of a buffer.
        data.write_text(data.read_text().replace("line 7 ", "line seven ").replace("x", "y"))
        with ThreadPoolExecutor(20) as pool:
            answers = list(pool.map(lambda _: call("check"), range(20)))
        self.expect("check: answered from the recording",
                    {(a.returncode, a.stdout == recorded.stdout) for a in answers}, {(0, True)})
        lines = (lib / ".pacely" / "drift.jsonl").read_text().splitlines()
        self.expect("check: one line a call", len(lines), 20)
        for line in lines:
            entry = json.loads(line)
            self.expect("check: the drift line", (entry["recording"], entry["differs"]),
                        ("tool-000001.cast", ["stdout"]))
            if "+line seven " not in entry["stdout"]:
                self.fail(f"check: the diff lacks the change: {entry['stdout'][:200]!r}")
        listed = self.pacely_run("verify", "--library", str(lib), "--drift")
        self.expect("verify --drift", (listed.returncode, listed.stdout.splitlines()),
                    (1, [f"drift: tool-000001.cast: tool {data}: stdout"] * 20))

    def input_left_open(self):
        # Recorded while its input stayed open: it ended by itself after one line. The run
        # again reads a second line, which comes as the end of input at the recorded end.
        rec = self.tmp / "open.cast"
        rec.write_text(json.dumps({"version": 2, "command":
                                   """sh -c 'read x; read y; echo "$x"'"""}) + "\n"
                       '[0.01, "i", "a\\n"]\n[0.02, "o", "a\\n"]\n[0.03, "x", "0"]\n')
        got = self.diff(str(rec))
        self.expect("input left open", (got.returncode, got.stdout), (0, f"{rec}: same\n"))

    def timing(self):
        # Recorded as answering after 5 s: the run again answers at once.
        rec = self.tmp / "slow.cast"
        rec.write_text('{"version": 2, "command": "echo hi"}\n'
                       '[5.0, "o", "hi\\n"]\n[5.0, "x", "0"]\n')
        got = self.diff(str(rec))
        self.expect("timing not compared", (got.returncode, got.stdout), (0, f"{rec}: same\n"))
        got = self.diff("--timing", "50", str(rec))
        lines = got.stdout.splitlines()
        self.expect("timing: status and first lines", (got.returncode, lines[:1]),
                    (1, [f"{rec}: differs"]))
        if not (len(lines) == 2 and lines[1].startswith("gap before event 1: 5.000000 s recorded, 0.")):
            self.fail(f"timing: {lines!r}")

    def slower_answers(self):
        # Recorded answering at once; now each answer takes 0.3 s, longer than the recorded gap
        # before the next turn, which still waits for it.
        rec = self.tmp / "slow_answers.cast"
        rec.write_text(json.dumps({"version": 2, "command":
                                   """sh -c 'while read l; do sleep 0.3; echo "$l"; done'"""})
                       + "\n" + "".join(json.dumps(e) + "\n" for e in [
                           [0.01, "i", "a\n"], [0.02, "o", "a\n"], [0.03, "i", "b\n"],
                           [0.04, "o", "b\n"], [0.05, "i", ""], [0.06, "x", "0"]]))
        got = self.diff(str(rec))
        self.expect("slower answers", (got.returncode, got.stdout), (0, f"{rec}: same\n"))

    def library(self):
        got = self.diff("--library", str(self.lib))
        self.expect("the library's lines", len(got.stdout.splitlines()) >= 5, True)


def main():
    pacely = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        check = Check(pacely, Path(tmp))
        check.setup()
        check.same_then_differs()
        check.update()
        check.identical_runs_change_no_byte()
        check.cannot_rerun()
        check.bad_input()
        check.library()
        check.slower_answers()
        check.timing()
        check.input_left_open()
        check.check_mode()
        if check.failures:
            return 1
    print("diff checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
