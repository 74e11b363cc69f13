#!/usr/bin/env python3
"""Terminal programs recorded with record --pty and played back, under tmux: the screen of the
playback (capture-pane, colours included) is the screen of the real program, at two sizes.

Each program runs three times in a tmux window of the size: itself, under pacely record --pty
(which takes the window's size), and pacely --cast playing that recording.
Usage: pty_round_trip.py PACELY (skipped, status 77, without tmux)
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile

PACELY = os.path.abspath(sys.argv[1])
SIZES = ((80, 24), (132, 43))

PROGRESS = ("import sys, time\n"
            "for i in range(0, 101, 20):\n"
            "    sys.stdout.write('\\r[' + '#' * (i // 10) + ' ' * (10 - i // 10) + '] %d%%' % i)\n"
            "    sys.stdout.flush(); time.sleep(0.02)\n"
            # Two terminals have no order between writes microseconds apart: the warning
            # comes a moment after the line end, as a real program's would.
            "print(); sys.stdout.flush(); time.sleep(0.05)\n"
            "print('warning', file=sys.stderr)\n")
ISATTY = "import os; print([os.isatty(i) for i in (0, 1, 2)], os.get_terminal_size())"


def programs(tmp):
    py = shlex.quote(sys.executable)
    return {
        "isatty": f"{py} -c {shlex.quote(ISATTY)}",
        "progress": f"{py} -c {shlex.quote(PROGRESS)}",
        "ls": f"ls --color=auto {shlex.quote(os.path.join(tmp, 'tree'))}",
        "grep": f"grep --color=auto -n b {shlex.quote(os.path.join(tmp, 'words.txt'))}",
        "git": f"git -C {shlex.quote(os.path.join(tmp, 'repo'))} log --color --oneline "
               "--decorate",
        "less": f"less -F {shlex.quote(os.path.join(tmp, 'words.txt'))}",
    }


def make_fixtures(tmp):
    tree = os.path.join(tmp, "tree")
    os.makedirs(os.path.join(tree, "folder"))
    for name in ("alpha.txt", "beta.sh", "gamma"):
        with open(os.path.join(tree, name), "w") as f:
            f.write("x\n")
    os.chmod(os.path.join(tree, "beta.sh"), 0o755)
    with open(os.path.join(tmp, "words.txt"), "w") as f:
        f.write("apple\nbanana\ncherry\nblueberry\n")
    repo = os.path.join(tmp, "repo")
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.invalid",
               GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.invalid",
               GIT_AUTHOR_DATE="2024-01-01T00:00:00Z", GIT_COMMITTER_DATE="2024-01-01T00:00:00Z")
    subprocess.run(["git", "init", "-q", "-b", "main", repo], check=True, env=env)
    for i in range(3):
        subprocess.run(["git", "-C", repo, "commit", "-q", "--allow-empty", "-m", f"change {i}"],
                       check=True, env=env)


class Tmux:
    def __init__(self, tmp):
        self.socket = os.path.join(tmp, "tmux.sock")
        self.env = dict(os.environ, GIT_PAGER="cat", LESS="", LC_ALL="C.UTF-8")
        self.env.pop("TMUX", None)
        self.count = 0

    def tmux(self, *args, timeout=60):
        return subprocess.run(["tmux", "-S", self.socket, "-f", os.devnull] + list(args),
                              capture_output=True, env=self.env, timeout=timeout, check=True)

    def screen(self, command, cols, rows):
        """The window's contents, escapes included, once `command` has ended in it."""
        self.count += 1
        name = f"w{self.count}"
        done = f"done-{name}"
        script = f"{command}; tmux -S {shlex.quote(self.socket)} wait-for -S {done}; sleep 600"
        self.tmux("new-session", "-d", "-s", name, "-x", str(cols), "-y", str(rows), script)
        self.tmux("wait-for", done)
        shown = self.tmux("capture-pane", "-p", "-e", "-t", name).stdout
        self.tmux("kill-session", "-t", name)
        return shown

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True,
                       env=self.env)


def main():
    if shutil.which("tmux") is None:
        print("tmux is not installed")
        return 77
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        make_fixtures(tmp)
        tmux = Tmux(tmp)
        try:
            for cols, rows in SIZES:
                for name, text in programs(tmp).items():
                    # A script of its own: tmux takes a command line of limited length.
                    script = os.path.join(tmp, f"{name}.sh")
                    with open(script, "w") as f:
                        f.write(text + "\n")
                    command = f"sh {shlex.quote(script)}"
                    cast = shlex.quote(os.path.join(tmp, f"{name}-{cols}.cast"))
                    real = tmux.screen(command, cols, rows)
                    tmux.screen(f"{shlex.quote(PACELY)} record --pty --quiet -o {cast} -- "
                                f"{command}", cols, rows)
                    played = tmux.screen(f"{shlex.quote(PACELY)} --cast {cast}", cols, rows)
                    if played != real or not real.strip():
                        failures.append(f"{name} at {cols}x{rows}: real {real!r}, "
                                        f"played {played!r}")
        finally:
            tmux.close()
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
