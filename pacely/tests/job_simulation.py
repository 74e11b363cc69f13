#!/usr/bin/env python3
"""An Indexed Job's contract played on this machine: N pacely processes started as the pods
would be, each with JOB_COMPLETION_INDEX and PACELY_SHARDS, one index tried twice with stats
from both tries and one whose first try died before it said anything. Checks that the shards'
lines together are the input exactly once, and that `pacely stats merge -` over everything
they wrote to standard error counts each shard once, the later try of a retried one.

Usage: job_simulation.py PACELY"""

import json
import os
import subprocess
import sys
import tempfile
import time

SHARDS = 8
LINES = 4000


def start(pacely, folder, index, extra=()):
    env = dict(os.environ, JOB_COMPLETION_INDEX=str(index), PACELY_SHARDS=str(SHARDS))
    return subprocess.Popen([pacely, "--config", "settings.json", *extra], cwd=folder, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def main():
    pacely = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as folder:
        lines = [f"line {n:05d}" for n in range(LINES)]
        with open(os.path.join(folder, "input.log"), "w") as f:
            f.write("\n".join(lines) + "\n")
        start_at = time.time() + 1.5
        stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(start_at))
        stamp += f".{int(start_at % 1 * 1e6):06d}Z"
        settings = {"out": "input.log", "shard": "auto", "split": "lines", "rate": 8000,
                    "stats_print": True, "seed": 7, "start_at": stamp}
        with open(os.path.join(folder, "settings.json"), "w") as f:
            json.dump(settings, f)

        pods = {i: start(pacely, folder, i) for i in range(SHARDS) if i != 3}
        # Index 3's first pod dies before its start; index 5's first one ends early but says so.
        doomed = start(pacely, folder, 3)
        early = start(pacely, folder, 5, ["--stop_after", "1700"])
        time.sleep(0.2)
        doomed.kill()
        doomed.communicate()
        early_out, early_err = early.communicate(timeout=30)
        assert early.returncode == 0, early_err
        # The retries come after start_at and join the schedule where it stands.
        time.sleep(max(0.0, start_at + 0.3 - time.time()))
        pods[3] = start(pacely, folder, 3)
        pods[5] = start(pacely, folder, 5)

        delivered = []
        logs = early_err.decode()
        for index, pod in sorted(pods.items()):
            out, err = pod.communicate(timeout=60)
            assert pod.returncode == 0, (index, err)
            delivered += out.decode().splitlines()
            logs += f"[pod/pacely-load-{index}] starting\n" + err.decode()

        assert len(delivered) == LINES, f"{len(delivered)} lines, expected {LINES}"
        assert sorted(delivered) == lines, "the shards' lines are not the input once each"

        merge = subprocess.run([pacely, "stats", "merge", "-"], input=logs.encode(),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        assert merge.returncode == 0, merge.stderr
        merged = json.loads(merge.stdout)
        assert merged["shards"] == {"count": SHARDS, "seen": list(range(SHARDS)), "missing": []}, \
            merged["shards"]
        assert merged["runs"] == SHARDS and merged["retried"] == 1, merged
        assert merged["streams"]["out"]["lines"] == LINES, merged["streams"]
        runs = [json.loads(line.split("pacely-stats ", 1)[1])
                for line in logs.splitlines() if "pacely-stats " in line]
        late = [r for r in runs if r["shard"]["index"] == 3]
        assert len(late) == 1 and late[0]["start_skew_ms"] > 0, late
        print(f"{SHARDS} shards: {LINES} lines once each; merged {merged['runs']} runs, "
              f"{merged['retried']} retried")


main()
